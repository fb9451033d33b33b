#pragma once
// Shared helpers of the protocol tests: printers for gtest and a raw frame writer that lays out
// header and payload bytes by hand, without the codec's validation, so tests can build every
// malformed frame and check the codec's own bytes against an independent layout.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <ostream>

#include "platform/Bytes.h"
#include "protocol/LumiquillProtocolCodec.h"
#include "protocol/LumiquillProtocolConstants.h"

namespace lq {

inline void PrintTo(const LumiquillProtocolError& e, std::ostream* os) { *os << e.description(); }

template <class T>
void PrintTo(const LumiquillResult<T>& r, std::ostream* os) {
  if (r.ok())
    *os << "ok";
  else
    *os << r.error().description();
}

namespace testing_support {

// Header fields of a raw frame; every field can be set to a value the codec would refuse.
struct RawHeader {
  std::array<std::uint8_t, 4> magic{'L', 'M', 'Q', 'L'};
  std::uint8_t major = 1;
  std::uint8_t minor = 0;
  std::uint16_t type = 0;
  std::uint16_t flags = 0;
  std::uint16_t reserved = 0;
  std::optional<std::uint32_t> payloadLength;  // the payload's size unless given
  std::uint64_t sessionID = 0x1122334455667788;
  std::uint64_t sequence = 1;
  std::uint64_t timestamp = 0x0102030405060708;
};

inline Bytes rawFrame(const RawHeader& h, ByteView payload) {
  Bytes out(40 + payload.size());
  std::copy(h.magic.begin(), h.magic.end(), out.begin());
  out[4] = h.major;
  out[5] = h.minor;
  storeU16(&out[6], h.type);
  storeU16(&out[8], h.flags);
  storeU16(&out[10], h.reserved);
  storeU32(&out[12], h.payloadLength.value_or(static_cast<std::uint32_t>(payload.size())));
  storeU64(&out[16], h.sessionID);
  storeU64(&out[24], h.sequence);
  storeU64(&out[32], h.timestamp);
  std::copy(payload.begin(), payload.end(), out.begin() + 40);
  return out;
}

// A frame of a given type and payload with the flags that type needs.
inline Bytes rawFrame(std::uint16_t type, ByteView payload, std::uint64_t sequence = 1) {
  RawHeader h;
  h.type = type;
  h.flags = type == 0x0103 ? 1 : 0;
  h.sequence = sequence;
  return rawFrame(h, payload);
}

inline Bytes bytes(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

inline Bytes encodeOrDie(const LumiquillProtocolFrame& frame) {
  auto encoded = LumiquillProtocolCodec::encode(frame);
  EXPECT_TRUE(encoded.ok()) << (encoded.ok() ? "" : encoded.error().description());
  return encoded.ok() ? *encoded : Bytes{};
}

inline LumiquillProtocolFrame frame(std::uint64_t sequence, LumiquillProtocolMessage message,
                                    std::uint64_t sessionID = 0x1122334455667788) {
  return {sessionID, sequence, 1000 + sequence, std::move(message)};
}

}  // namespace testing_support
}  // namespace lq
