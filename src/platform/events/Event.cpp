#include "platform/events/Event.h"

#include <atomic>

namespace lq::events {

std::string_view rawValue(EventType type) {
  switch (type) {
    case EventType::null: return "null";
    case EventType::leftMouseDown: return "leftMouseDown";
    case EventType::leftMouseUp: return "leftMouseUp";
    case EventType::rightMouseDown: return "rightMouseDown";
    case EventType::rightMouseUp: return "rightMouseUp";
    case EventType::mouseMoved: return "mouseMoved";
    case EventType::leftMouseDragged: return "leftMouseDragged";
    case EventType::rightMouseDragged: return "rightMouseDragged";
    case EventType::keyDown: return "keyDown";
    case EventType::keyUp: return "keyUp";
    case EventType::flagsChanged: return "flagsChanged";
    case EventType::scrollWheel: return "scrollWheel";
  }
  return "unknown";
}

EventSource EventSource::make(EventSourceStateID stateID) {
  static std::atomic<std::uint32_t> next{1};
  return EventSource{stateID, next.fetch_add(1, std::memory_order_relaxed)};
}

Event Event::empty(std::optional<EventSource> source, Point location) {
  Event e;
  e.source_ = source;
  e.location_ = location;
  return e;
}

Event Event::mouse(std::optional<EventSource> source, EventType type, Point location, MouseButton button) {
  Event e;
  e.source_ = source;
  e.type_ = type;
  e.location_ = location;
  e.button_ = button;
  // A new mouse event counts as a single click until told otherwise.
  if (type == EventType::leftMouseDown || type == EventType::leftMouseUp || type == EventType::rightMouseDown ||
      type == EventType::rightMouseUp)
    e.setIntegerValue(EventField::mouseEventClickState, 1);
  return e;
}

Event Event::keyboard(std::optional<EventSource> source, std::uint16_t keyCode, bool keyDown) {
  Event e;
  e.source_ = source;
  e.type_ = keyDown ? EventType::keyDown : EventType::keyUp;
  e.setIntegerValue(EventField::keyboardEventKeycode, keyCode);
  return e;
}

Event Event::scrollWheel(std::optional<EventSource> source, ScrollUnit unit, std::uint32_t wheelCount,
                         std::int32_t wheel1, std::int32_t wheel2) {
  Event e;
  e.source_ = source;
  e.type_ = EventType::scrollWheel;
  e.scrollUnit_ = unit;
  e.wheelCount_ = wheelCount;
  e.wheel1_ = wheel1;
  e.wheel2_ = wheelCount >= 2 ? wheel2 : 0;
  if (unit == ScrollUnit::pixel) {
    e.setIntegerValue(EventField::scrollWheelEventPointDeltaAxis1, e.wheel1_);
    e.setIntegerValue(EventField::scrollWheelEventPointDeltaAxis2, e.wheel2_);
    e.setIntegerValue(EventField::scrollWheelEventIsContinuous, 1);
  } else {
    e.setIntegerValue(EventField::scrollWheelEventDeltaAxis1, e.wheel1_);
    e.setIntegerValue(EventField::scrollWheelEventDeltaAxis2, e.wheel2_);
  }
  return e;
}

std::int64_t Event::integerValue(EventField field) const {
  for (std::size_t i = 0; i < fieldCount_; ++i)
    if (fields_[i].field == field) return fields_[i].value;
  return 0;
}

bool Event::hasIntegerValue(EventField field) const {
  for (std::size_t i = 0; i < fieldCount_; ++i)
    if (fields_[i].field == field) return true;
  return false;
}

void Event::setIntegerValue(EventField field, std::int64_t value) {
  for (std::size_t i = 0; i < fieldCount_; ++i) {
    if (fields_[i].field == field) {
      fields_[i].value = value;
      return;
    }
  }
  // Every field fits once (kMaximumFields counts them).
  fields_[fieldCount_++] = FieldValue{field, value};
}

bool Event::operator==(const Event& other) const {
  if (type_ != other.type_ || location_ != other.location_ || button_ != other.button_ || flags_ != other.flags_ ||
      source_ != other.source_ || scrollUnit_ != other.scrollUnit_ || wheelCount_ != other.wheelCount_ ||
      wheel1_ != other.wheel1_ || wheel2_ != other.wheel2_ || fieldCount_ != other.fieldCount_)
    return false;
  for (std::size_t i = 0; i < fieldCount_; ++i) {
    const FieldValue& f = fields_[i];
    if (!other.hasIntegerValue(f.field) || other.integerValue(f.field) != f.value) return false;
  }
  return true;
}

}  // namespace lq::events
