#pragma once
// The decoded messages of the input protocol. Every value here has passed (or, when built by
// the helper, will pass) the codec's range checks; enumerations are only ever made from wire
// bytes through the checked conversions below, so they never hold a value the wire forbids.

#include <cstdint>
#include <optional>
#include <variant>

#include "platform/Bytes.h"
#include "protocol/LumiquillMessageType.h"

namespace lq {

enum class LumiquillScrollPhase : std::uint8_t { none, began, changed, ended, cancelled };
enum class LumiquillMomentumPhase : std::uint8_t { none, began, changed, ended };
enum class LumiquillActionPhase : std::uint8_t { triggered, began, changed, ended, cancelled };

constexpr std::uint8_t rawValue(LumiquillScrollPhase p) { return static_cast<std::uint8_t>(p); }
constexpr std::uint8_t rawValue(LumiquillMomentumPhase p) { return static_cast<std::uint8_t>(p); }
constexpr std::uint8_t rawValue(LumiquillActionPhase p) { return static_cast<std::uint8_t>(p); }

constexpr std::optional<LumiquillScrollPhase> lumiquillScrollPhase(std::uint8_t raw) {
  if (raw > rawValue(LumiquillScrollPhase::cancelled)) return std::nullopt;
  return static_cast<LumiquillScrollPhase>(raw);
}
constexpr std::optional<LumiquillMomentumPhase> lumiquillMomentumPhase(std::uint8_t raw) {
  if (raw > rawValue(LumiquillMomentumPhase::ended)) return std::nullopt;
  return static_cast<LumiquillMomentumPhase>(raw);
}
constexpr std::optional<LumiquillActionPhase> lumiquillActionPhase(std::uint8_t raw) {
  if (raw > rawValue(LumiquillActionPhase::cancelled)) return std::nullopt;
  return static_cast<LumiquillActionPhase>(raw);
}

// What the action slots name: slot 1 looks up the item under the pointer, slots 2 to 7 are the
// system navigations, slots 8 to 13 the two-finger actions; every other slot is valid on the
// wire and refused by the session.
enum class LumiquillSystemNavigationAction : std::uint8_t {
  swipeUp,
  swipeDown,
  swipeRight,
  swipeLeft,
  pinchIn,
  pinchOut
};
enum class LumiquillTwoFingerAction : std::uint8_t {
  zoomIn,
  zoomOut,
  rotateCounterclockwise,
  rotateClockwise,
  historyBack,
  historyForward,
};

namespace LumiquillActionSlot {
inline constexpr std::uint16_t lookUp = 1;
inline constexpr std::uint16_t firstSystemNavigation = 2;  // swipeUp; pinchOut is 7
inline constexpr std::uint16_t firstTwoFingerAction = 8;   // zoomIn; historyForward is 13
}  // namespace LumiquillActionSlot

constexpr std::optional<LumiquillSystemNavigationAction> systemNavigationAction(std::uint16_t slot) {
  if (slot < LumiquillActionSlot::firstSystemNavigation || slot > LumiquillActionSlot::firstSystemNavigation + 5)
    return std::nullopt;
  return static_cast<LumiquillSystemNavigationAction>(slot - LumiquillActionSlot::firstSystemNavigation);
}
constexpr std::optional<LumiquillTwoFingerAction> twoFingerAction(std::uint16_t slot) {
  if (slot < LumiquillActionSlot::firstTwoFingerAction || slot > LumiquillActionSlot::firstTwoFingerAction + 5)
    return std::nullopt;
  return static_cast<LumiquillTwoFingerAction>(slot - LumiquillActionSlot::firstTwoFingerAction);
}

// The App's hello (24 bytes on the wire; the fixed role and version-range bytes are not kept).
struct LumiquillHello {
  std::uint64_t capabilities = 0;
  std::uint32_t maximumPayload = 0;
  std::uint32_t heartbeatMilliseconds = 0;
  bool operator==(const LumiquillHello&) const = default;
};

// The helper's answer to a hello. Status 0 accepts; 1 to 4 reject and carry zeros.
struct LumiquillHelloAcknowledgement {
  std::uint8_t status = 0;
  std::uint8_t selectedMajor = 0;
  std::uint8_t selectedMinor = 0;
  std::uint64_t capabilities = 0;
  std::uint32_t maximumPayload = 0;
  std::uint32_t heartbeatMilliseconds = 0;
  bool operator==(const LumiquillHelloAcknowledgement&) const = default;
};

// Pointer movement in 24.8 fixed-point points (raw ÷ 256).
struct LumiquillPointerDelta {
  std::int32_t deltaX = 0;
  std::int32_t deltaY = 0;
  bool operator==(const LumiquillPointerDelta&) const = default;
};

// The buttons held after this change and the buttons it changes (bit 0 left, bit 1 right).
struct LumiquillButtonState {
  std::uint32_t buttonsDown = 0;
  std::uint32_t changedButtons = 0;
  std::uint16_t clickCount = 0;
  bool operator==(const LumiquillButtonState&) const = default;
};

// Scrolling in 1/256 pixel.
struct LumiquillScrollDelta {
  std::int32_t deltaX = 0;
  std::int32_t deltaY = 0;
  LumiquillScrollPhase phase = LumiquillScrollPhase::none;
  LumiquillMomentumPhase momentumPhase = LumiquillMomentumPhase::none;
  std::uint16_t flags = 0;
  std::uint32_t gestureID = 0;
  bool operator==(const LumiquillScrollDelta&) const = default;
};

// A gesture or system action; `value` is 16.16 fixed point.
struct LumiquillAction {
  std::uint16_t slot = 0;
  LumiquillActionPhase phase = LumiquillActionPhase::triggered;
  std::int32_t value = 0;
  bool operator==(const LumiquillAction&) const = default;
};

struct LumiquillPing {
  std::uint64_t nonce = 0;
  bool operator==(const LumiquillPing&) const = default;
};

struct LumiquillPong {
  std::uint64_t nonce = 0;
  std::uint64_t pingTimestampMicros = 0;
  std::uint64_t receiveTimestampMicros = 0;
  bool operator==(const LumiquillPong&) const = default;
};

struct LumiquillDisconnect {
  std::uint16_t reason = 0;
  std::uint32_t detail = 0;
  bool operator==(const LumiquillDisconnect&) const = default;
};

// A message of a type this protocol version does not list, sent with the optional flag.
struct LumiquillUnknownOptional {
  std::uint16_t type = 0;
  Bytes payload;
  bool operator==(const LumiquillUnknownOptional&) const = default;
};

struct LumiquillReleaseAll {
  bool operator==(const LumiquillReleaseAll&) const = default;
};

// Disconnect reasons the helper sends, always with detail 0.
namespace LumiquillDisconnectReason {
inline constexpr std::uint16_t protocolViolation = 1;  // also an input failure
inline constexpr std::uint16_t heartbeatTimeout = 2;
inline constexpr std::uint16_t inputDisabled = 4;
inline constexpr std::uint16_t refused = 5;  // capability, button or action refused
}  // namespace LumiquillDisconnectReason

// One decoded message; alternatives in the protocol's declaration order.
using LumiquillProtocolMessage =
    std::variant<LumiquillHello, LumiquillHelloAcknowledgement, LumiquillPointerDelta, LumiquillButtonState,
                 LumiquillScrollDelta, LumiquillAction, LumiquillPing, LumiquillPong, LumiquillDisconnect,
                 LumiquillUnknownOptional, LumiquillReleaseAll>;

}  // namespace lq
