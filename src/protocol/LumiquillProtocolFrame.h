#pragma once
// One frame of the input protocol: a 40-byte header and its message.

#include <cstdint>

#include "protocol/LumiquillProtocolMessage.h"

namespace lq {

// A decoded frame. The helper stamps its own frames with its monotonic uptime in microseconds;
// it never interprets the App's timestamps (a pong only echoes the ping's).
struct LumiquillProtocolFrame {
  std::uint64_t sessionID = 0;
  std::uint64_t sequence = 0;
  std::uint64_t timestampMicros = 0;
  LumiquillProtocolMessage message;
  bool operator==(const LumiquillProtocolFrame&) const = default;
};

// The values of a validated header; the message type is not examined by the header decoder.
struct LumiquillWireHeader {
  std::uint16_t messageType = 0;
  std::uint16_t flags = 0;
  std::uint32_t payloadLength = 0;
  std::uint64_t sessionID = 0;
  std::uint64_t sequence = 0;
  std::uint64_t timestampMicros = 0;
  bool operator==(const LumiquillWireHeader&) const = default;
};

}  // namespace lq
