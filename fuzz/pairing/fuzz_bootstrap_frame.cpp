// Arbitrary bytes into the bootstrap-frame reader, both ways the App reads a frame: whole, and
// the 8-byte header first and then the payload it announces. Whatever reads as a frame holds
// valid UTF-8 and encodes back to exactly the same bytes; both ways agree.

#include <cstddef>
#include <cstdint>

#include "../input/FuzzCheck.h"
#include "pairing/CablePairingBootstrapWire.h"
#include "platform/Text.h"

namespace lq {
namespace {

using Wire = CablePairingBootstrapWire;

void check(ByteView data) {
  auto text = Wire::decode(data);
  if (text) {
    LQ_FUZZ_REQUIRE(isValidUtf8(*text));
    auto again = Wire::encodePayload(*text);
    LQ_FUZZ_REQUIRE(again && Bytes(data.begin(), data.end()) == *again);
  }
  // Header first, as a reader of a stream does.
  std::optional<std::uint32_t> length;
  if (data.size() >= Wire::kHeaderLength) length = Wire::payloadLength(data.first(Wire::kHeaderLength));
  if (length) LQ_FUZZ_REQUIRE(*length >= 1 && *length <= Wire::kMaximumPayloadLength);
  const bool whole =
      length && data.size() - Wire::kHeaderLength == *length && isValidUtf8(asText(data.subspan(Wire::kHeaderLength)));
  LQ_FUZZ_REQUIRE(whole == text.has_value());
}

}  // namespace
}  // namespace lq

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lq::check(lq::ByteView(data, size));
  return 0;
}
