#include "protocol/LumiquillFrameParser.h"

#include <algorithm>

#include "protocol/LumiquillProtocolCodec.h"
#include "protocol/LumiquillProtocolConstants.h"

namespace lq {
namespace {

namespace C = LumiquillProtocolConstants;
using Error = LumiquillProtocolError;

}  // namespace

LumiquillFrameParser::LumiquillFrameParser(std::size_t maximumPayloadLength)
    : maximumPayloadLength_(maximumPayloadLength) {
  buffer_.reserve(C::maximumFrameLength);
}

LumiquillResult<std::size_t> LumiquillFrameParser::append(ByteView chunk, std::uint64_t nowMicros,
                                                          Accepting accepting) {
  std::size_t& consumed = lastAppendConsumedByteCount_;
  consumed = 0;
  if (isFailed_) return Error::parserFailed();
  if (partialFrameHasTimedOut(nowMicros)) return fail(Error::frameTimedOut());
  if (chunk.empty()) return std::size_t{0};

  while (consumed < chunk.size()) {
    if (buffer_.empty()) {
      partialFrameStartedAtMicros_ = nowMicros;  // the frame about to be started

      // Whole frames are taken straight from the chunk; only a frame cut by the chunk's end is
      // copied into the buffer. Same checks, same order, as assembling it byte by byte.
      ByteView rest = chunk.subspan(consumed);
      if (rest.size() >= C::headerLength) {
        consumed += C::headerLength;
        auto header = LumiquillProtocolCodec::decodeHeader(rest, C::maximumPayloadLength);
        if (!header) return fail(header.error());
        std::size_t frameLength = C::headerLength + header->payloadLength;
        if (rest.size() < frameLength) {
          buffer_.assign(rest.begin(), rest.end());
          bufferedHeader_ = *header;
          consumed = chunk.size();
          break;
        }
        consumed += header->payloadLength;
        auto accepted = consume(*header, rest.first(frameLength));
        if (!accepted) return fail(accepted.error());
        if (*accepted && !accepting(*lastAcceptedFrame_)) return consumed;
        continue;
      }
    }

    std::size_t target = bufferedHeader_ ? C::headerLength + bufferedHeader_->payloadLength : C::headerLength;
    std::size_t take = std::min(target - buffer_.size(), chunk.size() - consumed);
    if (buffer_.size() + take > bufferLimit) return fail(Error::bufferLimitExceeded());
    buffer_.insert(buffer_.end(), chunk.begin() + static_cast<std::ptrdiff_t>(consumed),
                   chunk.begin() + static_cast<std::ptrdiff_t>(consumed + take));
    consumed += take;
    if (buffer_.size() < C::headerLength) continue;
    if (!bufferedHeader_) {
      // Validated as soon as its 40th byte arrives, before any of the payload.
      auto header = LumiquillProtocolCodec::decodeHeader(buffer_, C::maximumPayloadLength);
      if (!header) return fail(header.error());
      bufferedHeader_ = *header;
    }
    if (buffer_.size() < C::headerLength + bufferedHeader_->payloadLength) continue;
    auto accepted = consume(*bufferedHeader_, buffer_);
    if (!accepted) return fail(accepted.error());
    if (*accepted && !accepting(*lastAcceptedFrame_)) return consumed;
  }
  return consumed;
}

LumiquillResult<void> LumiquillFrameParser::checkTimeout(std::uint64_t nowMicros) {
  if (isFailed_) return Error::parserFailed();
  if (partialFrameHasTimedOut(nowMicros)) return fail(Error::frameTimedOut());
  return {};
}

bool LumiquillFrameParser::partialFrameHasTimedOut(std::uint64_t nowMicros) const {
  return partialFrameStartedAtMicros_ && !buffer_.empty() && nowMicros >= *partialFrameStartedAtMicros_ &&
         nowMicros - *partialFrameStartedAtMicros_ >= partialFrameTimeoutMicros;
}

LumiquillResult<bool> LumiquillFrameParser::consume(const LumiquillWireHeader& header, ByteView frameBytes) {
  if (sessionID_ && header.sessionID != *sessionID_) return Error::sessionMismatch(*sessionID_, header.sessionID);
  auto disposition = sequenceTracker_.disposition(header.sequence);
  if (!disposition) return disposition.error();

  // The frame leaves the buffer whatever follows; `frameBytes` may view the buffer, so it is
  // emptied only once the frame has been decoded.
  partialFrameStartedAtMicros_.reset();
  auto finish = [this] {
    buffer_.clear();
    bufferedHeader_.reset();
  };
  if (*disposition == LumiquillSequenceTracker::Disposition::duplicate) {
    finish();
    return false;  // dropped without being decoded, whatever its payload
  }

  auto frame = LumiquillProtocolCodec::decode(frameBytes, C::maximumPayloadLength);
  finish();
  if (!frame) return frame.error();

  if (const auto* buttons = std::get_if<LumiquillButtonState>(&frame->message)) {
    if ((buttonsDown_ ^ buttons->buttonsDown) != buttons->changedButtons)
      return Error::invalidPayload(LumiquillPayloadRule::buttonChangedMask);
    buttonsDown_ = buttons->buttonsDown;
  } else if (std::holds_alternative<LumiquillDisconnect>(frame->message) ||
             std::holds_alternative<LumiquillReleaseAll>(frame->message)) {
    buttonsDown_ = 0;
  }
  if (!sessionID_) sessionID_ = frame->sessionID;
  sequenceTracker_.commitExpected(frame->sequence);
  lastAcceptedFrame_ = std::move(frame).value();
  return true;
}

LumiquillProtocolError LumiquillFrameParser::fail(LumiquillProtocolError error) {
  buffer_.clear();
  bufferedHeader_.reset();
  partialFrameStartedAtMicros_.reset();
  buttonsDown_ = 0;
  isFailed_ = true;
  return error;
}

}  // namespace lq
