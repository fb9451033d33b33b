// Feeds the frame parser random chunks at random times, with time-out checks and callbacks that
// stop early, and compares it with a second parser that receives the same bytes one at a time:
// both must accept the same frames, fail with the same error and end in the same state.
//
// Input: records of a 4-byte head and the chunk's bytes.
//   byte 0  bit 0: check the time-out instead of appending
//           bit 1: the callback stops after the first frame of this chunk
//           bit 2: time goes back by the step instead of forward
//           bit 3: the chunk length is byte 1 × 16 instead of byte 1
//           bit 4: the step is in microseconds instead of milliseconds
//   byte 1  chunk length
//   2 to 3  time step, big-endian

#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "protocol/LumiquillFrameParser.h"
#include "protocol/LumiquillProtocolCodec.h"
#include "protocol/LumiquillProtocolConstants.h"

namespace lq {
namespace {

bool sameState(const LumiquillFrameParser& a, const LumiquillFrameParser& b) {
  return a.isFailed() == b.isFailed() && a.bufferedByteCount() == b.bufferedByteCount() &&
         a.partialFrameStartedAtMicros() == b.partialFrameStartedAtMicros() && a.sessionID() == b.sessionID() &&
         a.sequenceTracker() == b.sequenceTracker() && a.buttonsDown() == b.buttonsDown() &&
         a.lastAcceptedFrame() == b.lastAcceptedFrame();
}

class Run {
 public:
  void append(ByteView chunk, std::uint64_t now, bool stopAfterFirst) {
    std::vector<LumiquillProtocolFrame> fromChunk;
    auto result = parser_.append(chunk, now, [&](const LumiquillProtocolFrame& frame) {
      fromChunk.push_back(frame);
      return !stopAfterFirst;
    });
    std::size_t consumed = parser_.lastAppendConsumedByteCount();
    LQ_FUZZ_REQUIRE(consumed <= chunk.size());
    if (result) {
      LQ_FUZZ_REQUIRE(*result == consumed);
      LQ_FUZZ_REQUIRE(consumed == chunk.size() || (stopAfterFirst && fromChunk.size() == 1));
    }
    LQ_FUZZ_REQUIRE(parser_.bufferedByteCount() <= LumiquillProtocolConstants::maximumFrameLength);
    for (const auto& frame : fromChunk) checkAccepted(frame);

    // The same bytes, one at a time, never stopping.
    std::vector<LumiquillProtocolFrame> byByte;
    auto keep = [&](const LumiquillProtocolFrame& frame) {
      byByte.push_back(frame);
      return true;
    };
    auto first = reference_.append({}, now, keep);
    std::optional<LumiquillProtocolError> referenceError;
    if (!first) referenceError = first.error();
    for (std::size_t i = 0; i < consumed && !referenceError; ++i) {
      auto r = reference_.append(chunk.subspan(i, 1), now, keep);
      if (!r) {
        referenceError = r.error();
        LQ_FUZZ_REQUIRE(i + 1 == consumed);  // the error comes with the last byte the parser took
      }
    }
    LQ_FUZZ_REQUIRE(byByte == fromChunk);
    LQ_FUZZ_REQUIRE(result.ok() == !referenceError.has_value());
    if (!result) LQ_FUZZ_REQUIRE(result.error() == *referenceError);
    LQ_FUZZ_REQUIRE(sameState(parser_, reference_));
    if (!result) {
      LQ_FUZZ_REQUIRE(parser_.isFailed() && parser_.bufferedByteCount() == 0 && parser_.buttonsDown() == 0);
    }
  }

  void checkTimeout(std::uint64_t now) {
    auto a = parser_.checkTimeout(now);
    auto b = reference_.checkTimeout(now);
    LQ_FUZZ_REQUIRE(a.ok() == b.ok());
    if (!a) LQ_FUZZ_REQUIRE(a.error() == b.error());
    LQ_FUZZ_REQUIRE(sameState(parser_, reference_));
  }

 private:
  // Accepted frames follow each other in sequence, within one session, and encode back.
  void checkAccepted(const LumiquillProtocolFrame& frame) {
    if (session_) LQ_FUZZ_REQUIRE(frame.sessionID == *session_);
    session_ = frame.sessionID;
    LQ_FUZZ_REQUIRE(frame.sequence == expected_);
    expected_ = frame.sequence == UINT64_MAX ? 1 : frame.sequence + 1;
    auto encoded = LumiquillProtocolCodec::encode(frame);
    LQ_FUZZ_REQUIRE(encoded.ok());
    auto decoded = LumiquillProtocolCodec::decode(*encoded, 4096);
    LQ_FUZZ_REQUIRE(decoded.ok() && *decoded == frame);
  }

  LumiquillFrameParser parser_{4096};
  LumiquillFrameParser reference_{4096};
  std::optional<std::uint64_t> session_;
  std::uint64_t expected_ = 1;
};

}  // namespace
}  // namespace lq

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lq::Run run;
  std::uint64_t now = 10'000'000'000;  // far from 0, so time can also go back
  std::size_t at = 0;
  while (size - at >= 4) {
    std::uint8_t op = data[at];
    std::size_t length = data[at + 1] * ((op & 8) ? 16u : 1u);
    std::uint64_t step = lq::loadU16(data + at + 2) * ((op & 16) ? 1u : 1000u);
    at += 4;
    now = (op & 4) ? now - step : now + step;
    if (op & 1) {
      run.checkTimeout(now);
      continue;
    }
    length = std::min(length, size - at);
    run.append(lq::ByteView(data + at, length), now, (op & 2) != 0);
    at += length;
  }
  return 0;
}
