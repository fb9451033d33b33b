#include <gtest/gtest.h>

#include "platform/events/Event.h"
#include "platform/events/X11KeyTable.h"

namespace lq::events {
namespace {

TEST(EventTest, PixelScrollEventsAreContinuousAndKeepBothWheels) {
  Event e = Event::scrollWheel(std::nullopt, ScrollUnit::pixel, 2, -3, 7);
  EXPECT_EQ(e.type(), EventType::scrollWheel);
  EXPECT_EQ(e.wheel1(), -3);
  EXPECT_EQ(e.wheel2(), 7);
  EXPECT_EQ(e.integerValue(EventField::scrollWheelEventIsContinuous), 1);
  EXPECT_EQ(e.integerValue(EventField::scrollWheelEventPointDeltaAxis1), -3);
  EXPECT_EQ(e.integerValue(EventField::scrollWheelEventPointDeltaAxis2), 7);
  // A one-wheel event has no horizontal delta.
  EXPECT_EQ(Event::scrollWheel(std::nullopt, ScrollUnit::line, 1, 2, 9).wheel2(), 0);
}

TEST(EventTest, FieldsOverwriteAndTakePartInEquality) {
  EventSource source = EventSource::make(EventSourceStateID::hidSystemState);
  Event a = Event::mouse(source, EventType::leftMouseDown, {1, 2}, MouseButton::left);
  EXPECT_EQ(a.integerValue(EventField::mouseEventClickState), 1);
  Event b = a;
  b.setIntegerValue(EventField::mouseEventClickState, 2);
  EXPECT_NE(a, b);
  b.setIntegerValue(EventField::mouseEventClickState, 1);
  EXPECT_EQ(a, b);
  // Every field fits at once.
  for (EventField f :
       {EventField::mouseEventClickState, EventField::keyboardEventKeycode, EventField::scrollWheelEventDeltaAxis1,
        EventField::scrollWheelEventDeltaAxis2, EventField::scrollWheelEventIsContinuous,
        EventField::scrollWheelEventPointDeltaAxis1, EventField::scrollWheelEventPointDeltaAxis2,
        EventField::scrollWheelEventScrollPhase, EventField::scrollWheelEventMomentumPhase})
    b.setIntegerValue(f, static_cast<int>(f) * 10);
  EXPECT_EQ(b.integerValue(EventField::scrollWheelEventMomentumPhase), 1230);
  EXPECT_EQ(b.integerValue(EventField::mouseEventClickState), 10);
}

TEST(EventTest, SourcesAreToldApart) {
  EventSource a = EventSource::make(EventSourceStateID::hidSystemState);
  EventSource b = EventSource::make(EventSourceStateID::hidSystemState);
  EXPECT_NE(a, b);
  Event k = Event::keyboard(a, 126, true);
  EXPECT_EQ(k.keyCode(), 126);
  EXPECT_EQ(k.source(), a);
  EXPECT_NE(k, Event::keyboard(b, 126, true));
}

TEST(X11KeyTableTest, ModifiersCarryTheirFlagsAndCommandIsSuper) {
  struct Case {
    std::uint16_t code;
    std::uint64_t flag;
  };
  for (Case c : {Case{55, EventFlags::command}, Case{56, EventFlags::shift}, Case{58, EventFlags::option},
                 Case{59, EventFlags::control}}) {
    auto m = x11KeyMapping(c.code);
    ASSERT_TRUE(m) << c.code;
    EXPECT_EQ(m->modifierFlag, c.flag) << c.code;
  }
  EXPECT_EQ(x11KeyMapping(55)->keySym, 0xffebu);   // Super_L
  EXPECT_FALSE(x11KeyMapping(63));                 // Fn has no key of its own
  EXPECT_EQ(x11KeyMapping(103)->keySym, 0xffc8u);  // F11
}

}  // namespace
}  // namespace lq::events
