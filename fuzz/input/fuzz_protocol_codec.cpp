// Decodes arbitrary bytes as one frame: whatever decodes must encode back to the very same
// bytes, and the header decoder must agree with the frame decoder. Then builds a message of
// every type from the bytes, with any field values, and encodes it: whatever encodes must
// decode back to the same frame.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>

#include "FuzzCheck.h"
#include "protocol/LumiquillProtocolCodec.h"

namespace lq {
namespace {

void decodeThenEncode(ByteView input) {
  auto header = LumiquillProtocolCodec::decodeHeader(input, 4096);
  auto frame = LumiquillProtocolCodec::decode(input, 4096);
  if (!header) {
    LQ_FUZZ_REQUIRE(!frame && frame.error() == header.error());
    return;
  }
  if (!frame) return;
  LQ_FUZZ_REQUIRE(header->sessionID == frame->sessionID && header->sequence == frame->sequence &&
                  header->timestampMicros == frame->timestampMicros);
  auto encoded = LumiquillProtocolCodec::encode(*frame);
  LQ_FUZZ_REQUIRE(encoded.ok());
  LQ_FUZZ_REQUIRE(encoded->size() == input.size() && std::equal(input.begin(), input.end(), encoded->begin()));
}

// Any value of the field's type, including enumerators the wire forbids.
LumiquillProtocolMessage arbitraryMessage(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 10)) {
    case 0:
      return LumiquillHello{in.ConsumeIntegral<std::uint64_t>(), in.ConsumeIntegral<std::uint32_t>(),
                            in.ConsumeIntegral<std::uint32_t>()};
    case 1:
      return LumiquillHelloAcknowledgement{in.ConsumeIntegral<std::uint8_t>(),  in.ConsumeIntegral<std::uint8_t>(),
                                           in.ConsumeIntegral<std::uint8_t>(),  in.ConsumeIntegral<std::uint64_t>(),
                                           in.ConsumeIntegral<std::uint32_t>(), in.ConsumeIntegral<std::uint32_t>()};
    case 2: return LumiquillPointerDelta{in.ConsumeIntegral<std::int32_t>(), in.ConsumeIntegral<std::int32_t>()};
    case 3:
      return LumiquillButtonState{in.ConsumeIntegral<std::uint32_t>(), in.ConsumeIntegral<std::uint32_t>(),
                                  in.ConsumeIntegral<std::uint16_t>()};
    case 4:
      return LumiquillScrollDelta{in.ConsumeIntegral<std::int32_t>(),
                                  in.ConsumeIntegral<std::int32_t>(),
                                  static_cast<LumiquillScrollPhase>(in.ConsumeIntegral<std::uint8_t>()),
                                  static_cast<LumiquillMomentumPhase>(in.ConsumeIntegral<std::uint8_t>()),
                                  in.ConsumeIntegral<std::uint16_t>(),
                                  in.ConsumeIntegral<std::uint32_t>()};
    case 5:
      return LumiquillAction{in.ConsumeIntegral<std::uint16_t>(),
                             static_cast<LumiquillActionPhase>(in.ConsumeIntegral<std::uint8_t>()),
                             in.ConsumeIntegral<std::int32_t>()};
    case 6: return LumiquillPing{in.ConsumeIntegral<std::uint64_t>()};
    case 7:
      return LumiquillPong{in.ConsumeIntegral<std::uint64_t>(), in.ConsumeIntegral<std::uint64_t>(),
                           in.ConsumeIntegral<std::uint64_t>()};
    case 8: return LumiquillDisconnect{in.ConsumeIntegral<std::uint16_t>(), in.ConsumeIntegral<std::uint32_t>()};
    case 9: {
      auto type = in.ConsumeIntegral<std::uint16_t>();
      return LumiquillUnknownOptional{type,
                                      in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 4200))};
    }
    default: return LumiquillReleaseAll{};
  }
}

void encodeThenDecode(FuzzedDataProvider& in) {
  LumiquillProtocolFrame frame;
  frame.sessionID = in.ConsumeIntegral<std::uint64_t>();
  frame.sequence = in.ConsumeIntegral<std::uint64_t>();
  frame.timestampMicros = in.ConsumeIntegral<std::uint64_t>();
  frame.message = arbitraryMessage(in);
  auto encoded = LumiquillProtocolCodec::encode(frame);
  if (!encoded) return;
  auto decoded = LumiquillProtocolCodec::decode(*encoded, 4096);
  LQ_FUZZ_REQUIRE(decoded.ok());
  LQ_FUZZ_REQUIRE(*decoded == frame);
}

}  // namespace
}  // namespace lq

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lq::decodeThenEncode(lq::ByteView(data, size));
  FuzzedDataProvider in(data, size);
  lq::encodeThenDecode(in);
  return 0;
}
