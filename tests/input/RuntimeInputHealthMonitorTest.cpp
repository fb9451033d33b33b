#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "input/RuntimeInputHealthMonitor.h"
#include "platform/events/testing/RecordingEventSystem.h"
#include "platform/testing/VirtualTime.h"

namespace lq {
namespace {

using namespace std::chrono_literals;

// Keeps failure actions until the test runs them, as the main thread would later.
class HeldDeliverer final : public RuntimeInputHealthDelivering {
 public:
  void deliver(std::function<void()> action) override { actions.push_back(std::move(action)); }
  void runAll() {
    auto pending = std::move(actions);
    actions.clear();
    for (auto& a : pending) a();
  }
  std::vector<std::function<void()>> actions;
};

class RuntimeInputHealthMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override { monitor->sessionDidBecomeActive(7); }

  // A posted move of (dx, dy) from the cursor; a following cursor goes along.
  void move(double dx, double dy) {
    Point from = follow ? planned : cursor;
    Point to{from.x + dx, from.y + dy};
    monitor->observePostedPointerMovement({from, to, dx, dy});
    planned = to;
    if (follow) cursor = to;
    scheduler.runUntilIdle();
  }
  // One measurement window: a move, then the sample 0.1 s later.
  void window(double dx, double dy = 0) {
    move(dx, dy);
    scheduler.advance(100ms);
  }
  std::vector<std::uint64_t> failuresAfterDelivery() {
    scheduler.runUntilIdle();
    deliverer->runAll();
    return failures;
  }
  double seconds() { return static_cast<double>(scheduler.clock().uptimeMicros()) / 1e6; }

  testing::VirtualScheduler scheduler;
  std::shared_ptr<events::testing::RecordingEventSystem> displays =
      std::make_shared<events::testing::RecordingEventSystem>();
  std::shared_ptr<HeldDeliverer> deliverer = std::make_shared<HeldDeliverer>();
  Point cursor{500, 500};
  Point planned{500, 500};
  bool follow = false;
  double lag = 0;  // added to the clock, as if the queues were held up
  std::vector<std::uint64_t> failures;
  std::shared_ptr<RuntimeInputHealthMonitor> monitor = RuntimeInputHealthMonitor::make(
      std::make_shared<DispatchRuntimeInputHealthScheduler>(scheduler.makeQueue("utility")), deliverer,
      [this]() -> std::optional<Point> { return cursor; },
      RuntimeInputHealthMonitor::defaultIsNearDisplayEdge(displays), [this] { return seconds() + lag; },
      [this](std::uint64_t g) { failures.push_back(g); },
      {scheduler.makeQueue("health"), scheduler.makeQueue("health.delivery")});
};

TEST_F(RuntimeInputHealthMonitorTest, ThreeStuckWindowsOfRealMovementLatchOneFailure) {
  window(20);
  window(20);
  EXPECT_TRUE(failuresAfterDelivery().empty());
  window(20);
  EXPECT_EQ(failuresAfterDelivery(), std::vector<std::uint64_t>{7});
  // Latched: further windows report nothing more.
  for (int i = 0; i < 5; ++i) window(20);
  EXPECT_EQ(failuresAfterDelivery(), std::vector<std::uint64_t>{7});
}

TEST_F(RuntimeInputHealthMonitorTest, ACursorThatFollowsIsNeverSuspect) {
  follow = true;
  for (int i = 0; i < 100; ++i) window(i % 2 ? 30 : -30, 5);
  EXPECT_TRUE(failuresAfterDelivery().empty());
}

TEST_F(RuntimeInputHealthMonitorTest, MovesInOneWindowAddUpAndShortOnesNeverOpenOne) {
  move(0.6, 0.6);  // 0.85 points
  EXPECT_EQ(scheduler.pendingCount(), 0u);
  // Three windows of 16 points in four moves each: 48 points of intent.
  for (int w = 0; w < 3; ++w) {
    for (int i = 0; i < 4; ++i) move(4, 0);
    scheduler.advance(100ms);
  }
  EXPECT_EQ(failuresAfterDelivery(), std::vector<std::uint64_t>{7});
}

TEST_F(RuntimeInputHealthMonitorTest, TheIntentMustReach48Points) {
  for (int i = 0; i < 3; ++i) window(15);  // 45 points
  EXPECT_TRUE(failuresAfterDelivery().empty());
  window(15);  // 60 points in four windows
  EXPECT_EQ(failuresAfterDelivery(), std::vector<std::uint64_t>{7});
}

TEST_F(RuntimeInputHealthMonitorTest, AWindowThatMissesLittleOrMovedIsNotSuspect) {
  window(20);
  window(20);
  window(11);  // misses by 11 points only: not suspect, the run starts over
  window(20);
  window(20);
  EXPECT_TRUE(failuresAfterDelivery().empty());
  window(20);
  EXPECT_EQ(failuresAfterDelivery(), std::vector<std::uint64_t>{7});
}

TEST_F(RuntimeInputHealthMonitorTest, OneFollowingWindowResetsTheRun) {
  window(20);
  window(20);
  follow = true;
  planned = cursor;
  window(20);
  follow = false;
  window(20);
  window(20);
  EXPECT_TRUE(failuresAfterDelivery().empty());
}

TEST_F(RuntimeInputHealthMonitorTest, ALateSampleResetsTheRun) {
  window(20);
  window(20);
  move(20, 0);
  lag = 0.2;  // sampled 0.3 s after the window opened
  scheduler.advance(100ms);
  lag = 0;
  window(20);
  window(20);
  EXPECT_TRUE(failuresAfterDelivery().empty());
  window(20);
  EXPECT_EQ(failuresAfterDelivery(), std::vector<std::uint64_t>{7});
}

TEST_F(RuntimeInputHealthMonitorTest, PointsNearAnEdgeOrOffTheDisplaysNeverCount) {
  // Moves from or to within 12 points of an edge are ignored: no window opens.
  cursor = planned = Point{10, 500};
  move(20, 0);
  cursor = planned = Point{1890, 500};
  move(20, 0);
  cursor = planned = Point{-100, 500};
  move(20, 0);
  EXPECT_EQ(scheduler.pendingCount(), 0u);
  // A cursor read near the edge resets the run.
  cursor = planned = Point{500, 500};
  window(20);
  window(20);
  move(20, 0);
  cursor = Point{5, 5};
  scheduler.advance(100ms);
  cursor = planned = Point{500, 500};
  window(20);
  window(20);
  EXPECT_TRUE(failuresAfterDelivery().empty());
  // Without displays every point is unusable.
  displays->setDisplays(events::DisplayList(events::DisplayError::unavailable));
  for (int i = 0; i < 5; ++i) window(20);
  EXPECT_TRUE(failuresAfterDelivery().empty());
}

TEST_F(RuntimeInputHealthMonitorTest, AMissingOrNonFiniteCursorResetsTheRun) {
  window(20);
  window(20);
  move(20, 0);
  cursor = Point{NAN, 3};
  scheduler.advance(100ms);
  cursor = Point{500, 500};
  window(20);
  window(20);
  EXPECT_TRUE(failuresAfterDelivery().empty());
  // Non-finite observations are ignored outright.
  monitor->observePostedPointerMovement({{500, 500}, {520, 500}, INFINITY, 0});
  scheduler.runUntilIdle();
  EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(RuntimeInputHealthMonitorTest, AnEndedSessionBeforeDeliverySuppressesTheReport) {
  for (int i = 0; i < 3; ++i) window(20);
  scheduler.runUntilIdle();
  ASSERT_EQ(deliverer->actions.size(), 1u);
  monitor->sessionDidEnd(6);  // another generation: changes nothing
  scheduler.runUntilIdle();
  monitor->sessionDidEnd(7);
  deliverer->runAll();  // the confirmation reads the monitor's queue first
  EXPECT_TRUE(failures.empty());
}

TEST_F(RuntimeInputHealthMonitorTest, ANewGenerationStartsFromZero) {
  window(20);
  window(20);
  move(20, 0);  // window of generation 7 still open
  monitor->sessionDidBecomeActive(8);
  scheduler.advance(100ms);  // the old window's sample finds another generation
  window(20);
  window(20);
  EXPECT_TRUE(failuresAfterDelivery().empty());
  window(20);
  EXPECT_EQ(failuresAfterDelivery(), std::vector<std::uint64_t>{8});
}

TEST_F(RuntimeInputHealthMonitorTest, AnOtherSessionsEndLeavesTheRunAlone) {
  window(20);
  window(20);
  monitor->sessionDidEnd(3);
  window(20);
  EXPECT_EQ(failuresAfterDelivery(), std::vector<std::uint64_t>{7});
  // A new session after a latch starts a new check.
  monitor->sessionDidBecomeActive(9);
  for (int i = 0; i < 3; ++i) window(20);
  EXPECT_EQ(failuresAfterDelivery(), (std::vector<std::uint64_t>{7, 9}));
}

TEST_F(RuntimeInputHealthMonitorTest, ObservationsWithoutAnArmedSessionAreIgnored) {
  monitor->sessionDidEnd(7);
  for (int i = 0; i < 5; ++i) window(20);
  EXPECT_EQ(scheduler.pendingCount(), 0u);
  EXPECT_TRUE(failuresAfterDelivery().empty());
}

TEST_F(RuntimeInputHealthMonitorTest, PendingWorkFindsAGoneMonitorAndDoesNothing) {
  window(20);
  window(20);
  move(20, 0);
  monitor.reset();
  scheduler.advance(1s);
  EXPECT_TRUE(failuresAfterDelivery().empty());
}

TEST(RuntimeInputHealthMonitorDeliveryTest, TheFailureReachesTheMainQueue) {
  testing::VirtualScheduler scheduler;
  auto main = scheduler.makeMainQueue();
  auto displays = std::make_shared<events::testing::RecordingEventSystem>();
  std::vector<bool> onMain;
  auto monitor = RuntimeInputHealthMonitor::make(
      std::make_shared<DispatchRuntimeInputHealthScheduler>(scheduler.makeQueue("utility")),
      std::make_shared<DispatchMainRuntimeInputHealthDeliverer>(main),
      [] {
        return Point{500, 500};
      },
      RuntimeInputHealthMonitor::defaultIsNearDisplayEdge(displays),
      [&] { return static_cast<double>(scheduler.clock().uptimeMicros()) / 1e6; },
      [&](std::uint64_t) { onMain.push_back(main->isCurrent()); },
      {scheduler.makeQueue("health"), scheduler.makeQueue("health.delivery")});
  monitor->sessionDidBecomeActive(1);
  for (int i = 0; i < 3; ++i) {
    monitor->observePostedPointerMovement({{500, 500}, {530, 500}, 30, 0});
    scheduler.advance(100ms);
  }
  scheduler.runUntilIdle();
  EXPECT_EQ(onMain, std::vector<bool>{true});
}

TEST(RuntimeInputHealthMonitorEdgeTest, TheEdgeTestUsesTheFirstDisplayHoldingThePoint) {
  events::testing::RecordingEventSystem displays;
  displays.setDisplays(events::DisplayList({makeRect(0, 0, 1920, 1080), makeRect(1920, 0, 1280, 1024)}));
  auto near = [&](double x, double y) { return RuntimeInputHealthMonitor::defaultIsNearDisplayEdge({x, y}, displays); };
  EXPECT_FALSE(near(500, 500));
  EXPECT_TRUE(near(12, 500));  // exactly 12 points from the left edge
  EXPECT_FALSE(near(12.5, 500));
  EXPECT_TRUE(near(1910, 500));   // near the shared edge, on the left display
  EXPECT_FALSE(near(1940, 500));  // 20 points into the right display
  EXPECT_TRUE(near(2500, 1020));  // below the right display's 1024, within 12 of its bottom
  EXPECT_TRUE(near(2500, 1050));  // on no display
  EXPECT_TRUE(near(NAN, 5));
}

}  // namespace
}  // namespace lq
