#pragma once
// The interface through which the safe input engine turns input into system events, and the
// events it hands over. The real sink posts pointer, button and scroll events and the system
// shortcuts of actions; tests use `RecordingInputEventSink`.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "input/InputResult.h"
#include "protocol/LumiquillProtocolMessage.h"

namespace lq {

// The two buttons, in release order.
enum class InputButton : std::uint8_t { left, right };
inline constexpr std::array<InputButton, 2> allInputButtons{InputButton::left, InputButton::right};
constexpr std::string_view rawValue(InputButton button) { return button == InputButton::left ? "left" : "right"; }

// A set of buttons; small and trivially copyable, so pointer events carry it without allocating.
class InputButtonSet {
 public:
  constexpr InputButtonSet() = default;
  constexpr InputButtonSet(std::initializer_list<InputButton> buttons) {
    for (InputButton b : buttons) insert(b);
  }
  constexpr bool contains(InputButton b) const { return (bits_ & bit(b)) != 0; }
  constexpr void insert(InputButton b) { bits_ = static_cast<std::uint8_t>(bits_ | bit(b)); }
  constexpr void erase(InputButton b) { bits_ = static_cast<std::uint8_t>(bits_ & ~bit(b)); }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr void clear() { bits_ = 0; }
  constexpr bool operator==(const InputButtonSet&) const = default;

 private:
  static constexpr std::uint8_t bit(InputButton b) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(b)); }
  std::uint8_t bits_ = 0;
};

enum class InputEventSinkError : std::uint8_t {
  accessibilityPermissionDenied,  // the post-event permission is missing
  eventCreationFailed,            // an event could not be made or its values were unusable
};
constexpr std::string_view rawValue(InputEventSinkError error) {
  return error == InputEventSinkError::accessibilityPermissionDenied ? "accessibilityPermissionDenied"
                                                                     : "eventCreationFailed";
}

using InputEventSinkResult = InputResult<InputEventSinkError>;

// One event for the sink.
class InputSinkEvent {
 public:
  enum class Kind : std::uint8_t { pointer, button, scroll, systemNavigation, twoFingerAction, lookupAtPointer };

  struct Pointer {  // a relative move in points, with the buttons held during it
    double deltaX;
    double deltaY;
    InputButtonSet heldButtons;
    bool operator==(const Pointer&) const = default;
  };
  struct Button {
    InputButton button;
    bool pressed;
    std::uint16_t clickCount;
    bool operator==(const Button&) const = default;
  };
  struct Scroll {  // whole pixels
    std::int32_t pixelDeltaX;
    std::int32_t pixelDeltaY;
    LumiquillScrollPhase phase;
    LumiquillMomentumPhase momentumPhase;
    bool operator==(const Scroll&) const = default;
  };
  struct SystemNavigation {
    LumiquillSystemNavigationAction action;
    bool operator==(const SystemNavigation&) const = default;
  };
  struct TwoFingerAction {
    LumiquillTwoFingerAction action;
    bool operator==(const TwoFingerAction&) const = default;
  };
  struct LookupAtPointer {
    bool operator==(const LookupAtPointer&) const = default;
  };

  using Payload = std::variant<Pointer, Button, Scroll, SystemNavigation, TwoFingerAction, LookupAtPointer>;
  static_assert(std::variant_size_v<Payload> == static_cast<std::size_t>(Kind::lookupAtPointer) + 1);

  static InputSinkEvent pointer(double deltaX, double deltaY, InputButtonSet heldButtons) {
    return Pointer{deltaX, deltaY, heldButtons};
  }
  static InputSinkEvent button(InputButton button, bool pressed, std::uint16_t clickCount) {
    return Button{button, pressed, clickCount};
  }
  static InputSinkEvent scroll(std::int32_t pixelDeltaX, std::int32_t pixelDeltaY, LumiquillScrollPhase phase,
                               LumiquillMomentumPhase momentumPhase) {
    return Scroll{pixelDeltaX, pixelDeltaY, phase, momentumPhase};
  }
  static InputSinkEvent systemNavigation(LumiquillSystemNavigationAction action) { return SystemNavigation{action}; }
  static InputSinkEvent twoFingerAction(LumiquillTwoFingerAction action) { return TwoFingerAction{action}; }
  static InputSinkEvent lookupAtPointer() { return LookupAtPointer{}; }

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  // The case's payload when the event is that case, else null.
  template <class Case>
  const Case* as() const {
    return std::get_if<Case>(&payload_);
  }

  bool operator==(const InputSinkEvent&) const = default;

 private:
  template <class Case>
  requires(!std::is_same_v<Case, InputSinkEvent>) InputSinkEvent(Case value) : payload_(std::move(value)) {}

  Payload payload_;
};

// Where the safe input engine sends every event.
//
// The engine calls `send` only while it holds its own lock, from whichever thread called the
// engine, so a sink needs no lock of its own and sees one event at a time; `send` may block
// (waits between the key events of a shortcut, probes of the desktop). It returns success when
// the event was posted or deliberately dropped (an action with no target is no error), and
// otherwise the reason it could not be posted; nothing is posted on
// `accessibilityPermissionDenied`. It must not call back into the engine.
class InputEventSink {
 public:
  InputEventSink() = default;
  InputEventSink(const InputEventSink&) = delete;
  InputEventSink& operator=(const InputEventSink&) = delete;
  virtual ~InputEventSink() = default;

  virtual InputEventSinkResult send(const InputSinkEvent& event) = 0;
};

}  // namespace lq
