#include <gtest/gtest.h>

#include "input/MacPointerDisplayConstraint.h"
#include "input/MacRelativePointerTargetPlanner.h"
#include "platform/events/testing/RecordingEventSystem.h"

namespace lq {
namespace {

TEST(MacPointerDisplayConstraintTest, TargetsOffEveryDisplayAreClampedIntoTheCurrentOne) {
  const std::vector<Rect> displays{makeRect(0, 0, 1920, 1080), makeRect(1920, 0, 1280, 1024)};
  struct Case {
    const char* name;
    Point target;
    Point current;
    Point expected;
  };
  for (const Case& c : {
           Case{"on a display", {100, 100}, {50, 50}, {100, 100}},
           Case{"on the other display", {2000, 10}, {50, 50}, {2000, 10}},
           Case{"past the right edge", {5000, 200}, {3000, 200}, {3199.999, 200}},
           Case{"into the gap below the right display", {2000, 1050}, {1900, 200}, {1919.999, 1050}},
           Case{"below the left display", {300, 1500}, {300, 1000}, {300, 1079.999}},
           Case{"above and left", {-40, -3}, {5, 5}, {0, 0}},
           Case{"current point on no display", {-40, -3}, {-10, -10}, {-40, -3}},
       }) {
    Point p = MacPointerDisplayConstraint::constrain(c.target, c.current, displays);
    EXPECT_DOUBLE_EQ(p.x, c.expected.x) << c.name;
    EXPECT_DOUBLE_EQ(p.y, c.expected.y) << c.name;
  }
}

TEST(MacPointerDisplayConstraintTest, UnreadableOrMissingDisplaysLeaveTheTarget) {
  events::testing::RecordingEventSystem displays;
  displays.setDisplays(events::DisplayList(events::DisplayError::queryFailed));
  EXPECT_EQ(MacPointerDisplayConstraint::currentDisplays({5000, 5}, {10, 10}, displays), (Point{5000, 5}));
  displays.setDisplays(events::DisplayList(std::vector<Rect>{}));
  EXPECT_EQ(MacPointerDisplayConstraint::currentDisplays({5000, 5}, {10, 10}, displays), (Point{5000, 5}));
  displays.setDisplays(events::DisplayList({makeRect(0, 0, 100, 100)}));
  EXPECT_EQ(MacPointerDisplayConstraint::currentDisplays({5000, 5}, {10, 10}, displays), (Point{99.999, 5}));
}

TEST(MacRelativePointerTargetPlannerTest, APlanIsTrustedFor50Milliseconds) {
  MacRelativePointerTargetPlanner planner;
  planner.plan({110, 100}, 10.0);
  EXPECT_EQ(planner.moveBase({100, 100}, 10.04), (Point{110, 100}));
  EXPECT_EQ(planner.moveBase({100, 100}, 10.06), (Point{100, 100}));
  EXPECT_EQ(planner.moveBase({100, 100}, 9.99), (Point{100, 100}));  // planned in the future
  // A button within the plan's life lands on the plan and keeps it...
  EXPECT_EQ(planner.operationLocation({100, 100}, 10.02), (Point{110, 100}));
  EXPECT_TRUE(planner.plannedTarget);
  // ...later on the cursor, and the plan is gone.
  EXPECT_EQ(planner.operationLocation({100, 100}, 10.2), (Point{100, 100}));
  EXPECT_FALSE(planner.plannedTarget);
  planner.plan({110, 100}, 10.0);
  EXPECT_FALSE(planner.operationLocation({NAN, 100}, 10.0));
  EXPECT_FALSE(planner.lastInputAt);
  planner.plan({110, 100}, 10.0);
  EXPECT_FALSE(planner.operationLocation({100, 100}, -1));
  planner.plan({INFINITY, 100}, 10.0);
  EXPECT_EQ(planner.operationLocation({100, 100}, 10.0), (Point{100, 100}));
}

}  // namespace
}  // namespace lq
