#pragma once
// The message types of the input protocol and their fixed wire shape.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lq {

enum class LumiquillMessageType : std::uint16_t {
  hello = 0x0001,
  helloAck = 0x0002,
  pointerDelta = 0x0100,
  buttonState = 0x0101,
  scrollDelta = 0x0102,
  action = 0x0103,
  ping = 0x0200,
  pong = 0x0201,
  releaseAll = 0x02FE,
  disconnect = 0x02FF,
};

constexpr std::uint16_t rawValue(LumiquillMessageType type) { return static_cast<std::uint16_t>(type); }

// One row of the message-type table: the header flags the type must carry and its payload length.
struct LumiquillMessageTypeInfo {
  LumiquillMessageType type;
  std::uint16_t flags;
  std::size_t payloadLength;
  std::string_view name;
};

inline constexpr std::array<LumiquillMessageTypeInfo, 10> lumiquillMessageTypes{{
    {LumiquillMessageType::hello, 0, 24, "hello"},
    {LumiquillMessageType::helloAck, 0, 24, "helloAck"},
    {LumiquillMessageType::pointerDelta, 0, 8, "pointerDelta"},
    {LumiquillMessageType::buttonState, 0, 12, "buttonState"},
    {LumiquillMessageType::scrollDelta, 0, 16, "scrollDelta"},
    {LumiquillMessageType::action, 1, 8, "action"},
    {LumiquillMessageType::ping, 0, 8, "ping"},
    {LumiquillMessageType::pong, 0, 24, "pong"},
    {LumiquillMessageType::releaseAll, 0, 0, "releaseAll"},
    {LumiquillMessageType::disconnect, 0, 8, "disconnect"},
}};

// The table row of a known type.
constexpr const LumiquillMessageTypeInfo& info(LumiquillMessageType type) {
  for (const auto& row : lumiquillMessageTypes)
    if (row.type == type) return row;
  return lumiquillMessageTypes[0];  // unreachable: every enumerator has a row
}

// The type a raw wire value names, or nothing for a type this protocol version does not list.
constexpr std::optional<LumiquillMessageType> lumiquillMessageType(std::uint16_t raw) {
  for (const auto& row : lumiquillMessageTypes)
    if (rawValue(row.type) == raw) return row.type;
  return std::nullopt;
}

}  // namespace lq
