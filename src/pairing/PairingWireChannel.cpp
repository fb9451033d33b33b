#include "pairing/PairingWireChannel.h"

#include <cassert>

#include "pairing/PairingWireCodec.h"

namespace lq {

std::string describe(const PairingChannelError& error) {
  if (auto codec = std::get_if<PairingWireCodecError>(&error)) return std::string(rawValue(*codec));
  if (std::holds_alternative<PairingTransactionFailure>(error)) return "connectionLost";
  return describe(std::get<StreamError>(error));
}

std::shared_ptr<PairingWireChannel> PairingWireChannel::make(std::shared_ptr<AuthenticatedOrderedByteStream> stream,
                                                             std::shared_ptr<SerialQueue> callbackQueue) {
  return std::make_shared<PairingWireChannel>(Private{}, std::move(stream), std::move(callbackQueue));
}

PairingWireChannel::PairingWireChannel(Private, std::shared_ptr<AuthenticatedOrderedByteStream> stream,
                                       std::shared_ptr<SerialQueue> callbackQueue)
    : stream_(std::move(stream)), callbackQueue_(std::move(callbackQueue)) {}

void PairingWireChannel::send(const PairingWireMessage& message, SendCompletion completion) {
  assert(callbackQueue_->isCurrent());
  auto frame = PairingWireCodec::encode(message);
  if (!frame) {
    callbackQueue_->async([completion = std::move(completion), error = frame.error()] { completion(error); });
    return;
  }
  stream_->send(std::move(*frame),
                [queue = callbackQueue_, completion = std::move(completion)](std::optional<StreamError> error) mutable {
                  queue->async([completion = std::move(completion), error = std::move(error)] {
                    if (error) {
                      completion(PairingChannelError(*error));
                    } else {
                      completion(std::nullopt);
                    }
                  });
                });
}

void PairingWireChannel::receive(Receiver receiver) {
  assert(callbackQueue_->isCurrent());
  if (pending_) {
    receiver(failure(PairingWireCodecError::malformed));
    return;
  }
  pending_ = std::move(receiver);
  drainOrRead();
}

void PairingWireChannel::drainOrRead() {
  if (!pending_) return;
  if (buffer_.size() >= PairingWireCodec::kLengthPrefixSize) {
    const std::size_t length = loadU32(buffer_.data());
    if (length > PairingWireCodec::kMaximumBodyLength) {
      deliver(failure(PairingWireCodecError::oversized));
      return;
    }
    const std::size_t frameLength = PairingWireCodec::kLengthPrefixSize + length;
    if (buffer_.size() >= frameLength) {
      Bytes frame(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(frameLength));
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(frameLength));
      auto decoded = PairingWireCodec::decode(frame);
      if (decoded) {
        deliver(std::move(*decoded));
      } else {
        deliver(failure(decoded.error()));
      }
      return;
    }
  }
  stream_->receive(1, static_cast<std::ptrdiff_t>(PairingWireCodec::kMaximumFrameLength),
                   [weak = weak_from_this(), queue = callbackQueue_](StreamReceiveResult result) mutable {
                     queue->async([weak = std::move(weak), result = std::move(result)]() mutable {
                       if (auto self = weak.lock()) self->received(std::move(result));
                     });
                   });
}

void PairingWireChannel::received(StreamReceiveResult result) {
  if (auto error = std::get_if<StreamError>(&result)) {
    deliver(failure(*error));
    return;
  }
  const Bytes& bytes = std::get<Bytes>(result);
  if (bytes.empty()) {
    deliver(failure(PairingTransactionFailure::connectionLost));
    return;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  drainOrRead();
}

void PairingWireChannel::deliver(Result<PairingWireMessage, PairingChannelError> result) {
  // Taken out first, so the receiver may install the next one.
  auto receiver = std::exchange(pending_, nullptr);
  if (receiver) receiver(std::move(result));
}

}  // namespace lq
