// The main queue on the Qt loop: the contract every main queue keeps, and the reason it
// exists: other threads' work still runs while a modal alert holds the main thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/MainQueueContract.h"
#include "platform/qt/QtApplication.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/qt/QtUserInterface.h"
#include "platform/qt/testing/QtUiDriver.h"

namespace lq::qt {
namespace {

using namespace std::chrono_literals;

struct QtMainQueueHarness {
  QtMainQueueHarness() : application(QtApplication::ensure()), main(QtMainQueue::make()) {}
  MainQueue& queue() { return *main; }
  void run() { application.run(); }
  // Ends the application's loop; the queue stops when the loop has ended.
  void stop() { application.quit(); }
  QtApplication& application;
  std::shared_ptr<QtMainQueue> main;
};

TEST(QtMainQueue, OtherThreadsWorkRunsWhileAModalAlertWaits) {
  QtApplication::ensure();
  auto main = QtMainQueue::make();
  auto presenter = makeAlertPresenter();
  testing::DialogWatchdog watchdog(10s);
  std::atomic<bool> asyncRan{false}, delayedRan{false}, syncRan{false}, syncResult{false};
  std::thread worker;
  auto response =
      presenter->runModal(ui::Alert::informational("Waiting"), [&](const std::shared_ptr<ui::AlertHandle>& handle) {
        worker = std::thread([&, handle] {
          main->async([&] { asyncRan = main->isCurrent(); });
          main->asyncAfter(1ms, [&] { delayedRan = true; });
          syncResult = main->sync([&] {
            syncRan = main->isCurrent();
            // Only once the delayed work ran too.
          });
          while (!delayedRan) std::this_thread::sleep_for(1ms);
          main->async([handle] { handle->dismiss(); });
        });
      });
  worker.join();
  EXPECT_FALSE(watchdog.fired());
  EXPECT_FALSE(response.button);  // dismissed by the work, not answered
  EXPECT_TRUE(asyncRan);
  EXPECT_TRUE(syncRan);
  EXPECT_TRUE(syncResult);
  EXPECT_TRUE(delayedRan);
}

TEST(QtMainQueue, StopReleasesWaitersAndDropsPendingWork) {
  QtApplication::ensure();
  auto main = QtMainQueue::make();
  bool ran = false;
  main->async([&] { ran = true; });
  main->asyncAfter(0ms, [&] { ran = true; });
  main->stop();
  testing::processEventsFor(20ms);
  EXPECT_FALSE(ran);
  std::atomic<bool> syncRan{false};
  std::thread([&] { EXPECT_FALSE(main->sync([&] { syncRan = true; })); }).join();
  EXPECT_FALSE(syncRan);
}

}  // namespace
}  // namespace lq::qt

namespace lq::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, MainQueueContract, ::testing::Types<lq::qt::QtMainQueueHarness>);
}  // namespace lq::testing
