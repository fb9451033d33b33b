// Arbitrary bytes into the pairing codec and the pairing channel.
//
// Codec: whatever decodes re-encodes (unless it is a hello the helper would refuse to send)
// and decodes again to the same message. Channel: the input, cut into reads by its own first
// bytes, is delivered as the same sequence of outcomes that cutting it into frames by hand
// gives: each message or codec error in order, then `oversized` for a length over 20,000, or
// `connectionLost` at the clean end.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "../input/FuzzCheck.h"
#include "pairing/PairingWireChannel.h"
#include "pairing/PairingWireCodec.h"
#include "platform/testing/VirtualTime.h"

namespace lq {
namespace {

using Received = Result<PairingWireMessage, PairingChannelError>;

// Hands out the scripted reads in order, then a clean end.
class ChunkStream final : public AuthenticatedOrderedByteStream {
 public:
  explicit ChunkStream(std::deque<Bytes> chunks) : chunks_(std::move(chunks)) {}
  CurrentTransportKind currentTransportKind() const override { return CurrentTransportKind::lan; }
  TerminationHandler onTermination() const override { return nullptr; }
  void setOnTermination(TerminationHandler) override {}
  bool isTerminated() const override { return chunks_.empty(); }
  void send(Bytes, SendCompletion completion) override { completion(std::nullopt); }
  void receive(std::ptrdiff_t minimum, std::ptrdiff_t maximum, ReceiveCompletion completion) override {
    LQ_FUZZ_REQUIRE(minimum >= 1 && maximum >= minimum);
    if (chunks_.empty()) return completion(Bytes{});
    Bytes& front = chunks_.front();
    const auto n = std::min(front.size(), static_cast<std::size_t>(maximum));
    Bytes out(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
    front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
    if (front.empty()) chunks_.pop_front();
    completion(std::move(out));
  }
  void cancel() override { chunks_.clear(); }

 private:
  std::deque<Bytes> chunks_;
};

std::string outcome(const Received& r) {
  if (!r) return "error " + describe(r.error());
  auto encoded = PairingWireCodec::encode(*r);
  return std::string(rawValue(r->type())) + " " + (encoded ? toHex(*encoded) : "unsendable");
}

void checkCodec(ByteView data) {
  auto decoded = PairingWireCodec::decode(data);
  if (!decoded) return;
  auto encoded = PairingWireCodec::encode(*decoded);
  if (!encoded) {
    const auto* hello = decoded->as<PairingWireMessage::ClientHello>();
    LQ_FUZZ_REQUIRE(hello && !hello->transcript.hasValidRoleBinding());
    LQ_FUZZ_REQUIRE(encoded.error() == PairingWireCodecError::oversized);
    return;
  }
  auto again = PairingWireCodec::decode(*encoded);
  LQ_FUZZ_REQUIRE(again && *again == *decoded);
  LQ_FUZZ_REQUIRE(encoded->size() <= data.size());  // normalizing a name only shortens it
}

// The outcomes the channel must give for `bytes`, cut into frames by hand.
std::vector<std::string> expectedOutcomes(ByteView bytes) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t left = bytes.size() - at;
    if (left >= 4) {
      const std::size_t length = loadU32(bytes.data() + at);
      if (length > PairingWireCodec::kMaximumBodyLength) {
        out.push_back("error oversized");
        return out;
      }
      if (left >= 4 + length) {
        auto decoded = PairingWireCodec::decode(bytes.subspan(at, 4 + length));
        out.push_back(decoded ? outcome(*decoded) : "error " + std::string(rawValue(decoded.error())));
        at += 4 + length;
        continue;
      }
    }
    out.push_back("error connectionLost");
    return out;
  }
}

void checkChannel(ByteView data) {
  if (data.empty()) return;
  // The first byte picks the read sizes: 1 to 256 bytes, cycling through the next bytes.
  const std::size_t pattern = data[0] % 8 + 1;
  const ByteView sizes = data.subspan(1, std::min(pattern, data.size() - 1));
  const ByteView bytes = data.subspan(1 + sizes.size());
  std::deque<Bytes> chunks;
  for (std::size_t at = 0, i = 0; at < bytes.size(); ++i) {
    const std::size_t n = std::min<std::size_t>(bytes.size() - at, sizes.empty() ? 64 : sizes[i % sizes.size()] + 1);
    chunks.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }

  testing::VirtualScheduler scheduler;
  auto queue = scheduler.makeQueue("fuzz");
  auto channel = PairingWireChannel::make(std::make_shared<ChunkStream>(std::move(chunks)), queue);
  std::vector<std::string> outcomes;
  bool ended = false;
  std::function<void(Received)> next = [&](Received r) {
    LQ_FUZZ_REQUIRE(queue->isCurrent());
    const bool end = !r && !std::holds_alternative<PairingWireCodecError>(r.error());
    const bool oversized = !r && r.error() == PairingChannelError(PairingWireCodecError::oversized);
    outcomes.push_back(outcome(r));
    if (end || oversized) {
      ended = true;
      return;
    }
    channel->receive(next);
  };
  queue->async([&] { channel->receive(next); });
  scheduler.runUntilIdle();
  LQ_FUZZ_REQUIRE(ended);
  LQ_FUZZ_REQUIRE(outcomes == expectedOutcomes(bytes));
}

}  // namespace
}  // namespace lq

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const lq::ByteView input(data, size);
  lq::checkCodec(input);
  lq::checkChannel(input);
  return 0;
}
