#pragma once
// Input events as values: what the event sink builds and a poster delivers. An event carries
// everything the window server's own events carry that the helper sets: its type, location,
// mouse button, integer fields (click state, scroll phases and the like), modifier flags, key
// code and the source it was made from. Making an event cannot fail: it is a value, and only
// posting reaches the display.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/events/Geometry.h"

namespace lq::events {

enum class EventType : std::uint8_t {
  null,  // an empty event, made to read the cursor location
  leftMouseDown,
  leftMouseUp,
  rightMouseDown,
  rightMouseUp,
  mouseMoved,
  leftMouseDragged,
  rightMouseDragged,
  keyDown,
  keyUp,
  flagsChanged,
  scrollWheel,
};
std::string_view rawValue(EventType type);

enum class MouseButton : std::uint8_t { left, right, center };

enum class ScrollUnit : std::uint8_t { pixel, line };

// The integer fields the helper sets or reads, numbered as the window server numbers them.
enum class EventField : std::uint8_t {
  mouseEventClickState = 1,
  keyboardEventKeycode = 9,
  scrollWheelEventDeltaAxis1 = 11,
  scrollWheelEventDeltaAxis2 = 12,
  scrollWheelEventIsContinuous = 88,
  scrollWheelEventPointDeltaAxis1 = 96,
  scrollWheelEventPointDeltaAxis2 = 97,
  scrollWheelEventScrollPhase = 99,
  scrollWheelEventMomentumPhase = 123,
};

// Modifier flags of an event (a 64-bit mask).
namespace EventFlags {
inline constexpr std::uint64_t capsLock = 0x10000;
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t secondaryFn = 0x800000;
}  // namespace EventFlags

// Where an event's state comes from: the hardware state of the whole system (what the helper
// uses, so its events combine with the user's own keys and buttons), the login session, or a
// private state of its own.
enum class EventSourceStateID : std::int8_t { privateState = -1, combinedSessionState = 0, hidSystemState = 1 };

// An event source. Two sources made separately are told apart by their identifier.
struct EventSource {
  EventSourceStateID stateID = EventSourceStateID::hidSystemState;
  std::uint32_t identifier = 0;
  bool operator==(const EventSource&) const = default;

  // A new source with an identifier no other source of this process has. Thread-safe.
  static EventSource make(EventSourceStateID stateID);
};

class Event {
 public:
  // An empty event at `location` (the cursor's, when it is made to read it).
  static Event empty(std::optional<EventSource> source, Point location);
  // A mouse event of a mouse type (down, up, moved, dragged) at `location`.
  static Event mouse(std::optional<EventSource> source, EventType type, Point location, MouseButton button);
  // A key-down or key-up event of a virtual key code; flags start empty.
  static Event keyboard(std::optional<EventSource> source, std::uint16_t keyCode, bool keyDown);
  // A scroll-wheel event with one or two wheels: wheel 1 is vertical (positive scrolls up),
  // wheel 2 horizontal (positive scrolls left). Pixel events are continuous.
  static Event scrollWheel(std::optional<EventSource> source, ScrollUnit unit, std::uint32_t wheelCount,
                           std::int32_t wheel1, std::int32_t wheel2);

  EventType type() const { return type_; }
  void setType(EventType type) { type_ = type; }
  Point location() const { return location_; }
  void setLocation(Point location) { location_ = location; }
  MouseButton mouseButton() const { return button_; }
  std::uint64_t flags() const { return flags_; }
  void setFlags(std::uint64_t flags) { flags_ = flags; }
  const std::optional<EventSource>& source() const { return source_; }

  // The virtual key code of a keyboard or flags-changed event.
  std::uint16_t keyCode() const { return static_cast<std::uint16_t>(integerValue(EventField::keyboardEventKeycode)); }

  // Scroll-wheel events: the unit, number of wheels and the deltas as made.
  ScrollUnit scrollUnit() const { return scrollUnit_; }
  std::uint32_t wheelCount() const { return wheelCount_; }
  std::int32_t wheel1() const { return wheel1_; }
  std::int32_t wheel2() const { return wheel2_; }

  // A field's value; 0 when it was never set.
  std::int64_t integerValue(EventField field) const;
  void setIntegerValue(EventField field, std::int64_t value);
  bool hasIntegerValue(EventField field) const;

  bool operator==(const Event& other) const;

 private:
  // A fixed array keeps events free of allocation.
  static constexpr std::size_t kMaximumFields = 9;  // every EventField once
  struct FieldValue {
    EventField field{};
    std::int64_t value = 0;
  };

  EventType type_ = EventType::null;
  Point location_;
  MouseButton button_ = MouseButton::left;
  std::uint64_t flags_ = 0;
  std::optional<EventSource> source_;
  ScrollUnit scrollUnit_ = ScrollUnit::pixel;
  std::uint32_t wheelCount_ = 0;
  std::int32_t wheel1_ = 0;
  std::int32_t wheel2_ = 0;
  std::array<FieldValue, kMaximumFields> fields_{};
  std::size_t fieldCount_ = 0;
};

}  // namespace lq::events
