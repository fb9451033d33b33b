#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include "platform/testing/VirtualTime.h"

namespace lq {
namespace {

class NotificationCenterTest : public ::testing::Test {
 protected:
  testing::VirtualScheduler scheduler;
  std::shared_ptr<testing::VirtualQueue> main = scheduler.makeMainQueue();
  NotificationCenter center;
  int senderA = 0, senderB = 0;
};

TEST_F(NotificationCenterTest, DeliversAsynchronouslyOnTheObserversQueueFilteredBySender) {
  std::vector<const void*> seen;
  center.addObserver("Changed", &senderA, main, [&](const Notification& n) {
    EXPECT_TRUE(main->isCurrent());
    seen.push_back(n.object);
  });
  int any = 0;
  center.addObserver("Changed", nullptr, main, [&](const Notification&) { ++any; });
  center.post("Changed", &senderA);
  center.post("Changed", &senderB);
  center.post("Other", &senderA);
  EXPECT_TRUE(seen.empty());  // nothing inline
  scheduler.runUntilIdle();
  EXPECT_EQ(seen, std::vector<const void*>{&senderA});
  EXPECT_EQ(any, 2);
}

TEST_F(NotificationCenterTest, ObserverRemovedBeforeDeliveryIsNotCalled) {
  int calls = 0;
  auto token = center.addObserver("Changed", nullptr, main, [&](const Notification&) { ++calls; });
  center.post("Changed", nullptr);
  center.removeObserver(token);
  scheduler.runUntilIdle();
  center.post("Changed", nullptr);
  scheduler.runUntilIdle();
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace lq
