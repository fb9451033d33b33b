// The input-health monitor on its real queues against a real display: a cursor that follows the
// posted moves never fails the check; moves that never reach the display do.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "input/RuntimeInputHealthMonitor.h"
#include "platform/events/X11EventSystem.h"
#include "platform/events/XvfbServer.h"

namespace lq {
namespace {

using namespace std::chrono_literals;

class RuntimeInputHealthX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    server = testing::XvfbServer::start();
    LQ_REQUIRE_XVFB(server);
    events = events::X11EventSystem::open(server->displayName());
    ASSERT_TRUE(events->hasPostEventAccess());
    monitor =
        RuntimeInputHealthMonitor::make(std::make_shared<DispatchRuntimeInputHealthScheduler>(),
                                        std::make_shared<DispatchMainRuntimeInputHealthDeliverer>(main),
                                        RuntimeInputHealthMonitor::defaultCursorLocation(events),
                                        RuntimeInputHealthMonitor::defaultIsNearDisplayEdge(events),
                                        RuntimeInputHealthMonitor::defaultNow(), [this](std::uint64_t generation) {
                                          std::lock_guard lock(mutex);
                                          failures.push_back(generation);
                                          changed.notify_all();
                                        });
    monitor->sessionDidBecomeActive(1);
    events->post(
        events::Event::mouse(std::nullopt, events::EventType::mouseMoved, {400, 400}, events::MouseButton::left));
  }

  // Moves of 20 points for `duration`, one every 20 ms, each reported to the monitor. Posted
  // moves go right and back; unposted ones keep going right from the cursor that stays.
  void wiggle(std::chrono::milliseconds duration, bool post) {
    auto end = std::chrono::steady_clock::now() + duration;
    double dx = 20;
    while (std::chrono::steady_clock::now() < end) {
      std::optional<Point> from = events->location();
      ASSERT_TRUE(from);
      Point to{from->x + dx, from->y};
      if (post)
        events->post(events::Event::mouse(std::nullopt, events::EventType::mouseMoved, to, events::MouseButton::left));
      monitor->observePostedPointerMovement({*from, to, dx, 0});
      if (post) dx = -dx;
      std::this_thread::sleep_for(20ms);
    }
  }

  std::vector<std::uint64_t> waitForFailures(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, timeout, [&] { return !failures.empty(); });
    return failures;
  }

  std::unique_ptr<testing::XvfbServer> server;
  std::shared_ptr<events::X11EventSystem> events;
  std::shared_ptr<SerialQueue> main = makeSerialQueue("test.main");
  std::shared_ptr<RuntimeInputHealthMonitor> monitor;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::uint64_t> failures;
};

TEST_F(RuntimeInputHealthX11Test, TheRealCursorFollowsThePostedMoves) {
  wiggle(800ms, true);
  EXPECT_TRUE(waitForFailures(300ms).empty());
}

TEST_F(RuntimeInputHealthX11Test, MovesThatNeverReachTheDisplayFailTheCheckOnce) {
  wiggle(800ms, false);
  EXPECT_EQ(waitForFailures(2s), std::vector<std::uint64_t>{1});
}

}  // namespace
}  // namespace lq
