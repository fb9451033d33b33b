// The rtnetlink monitor's subscriptions on its real thread, in a network namespace of the test's
// own: once unsubscribe returns, a callback neither runs nor is about to, so it may refer to
// what its subscriber destroys next.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "NetTestSupport.h"
#include "PrivateNamespace.h"
#include "platform/net/detail/InterfaceMonitor.h"
#include "support/Requirements.h"

namespace lq::net::testing {
namespace {

using namespace std::chrono_literals;
using detail::InterfaceMonitor;

// Adds an address to lo: one more batch of changes for the monitor.
void changeTheNetwork(int n) { ASSERT_TRUE(sh("ip addr add 10.81.0." + std::to_string(n) + "/32 dev lo")); }

TEST(InterfaceMonitorTest, UnsubscribeWaitsForTheCallbackThatIsRunning) {
  LQ_REQUIRE_NETNS();
  inPrivateNamespace([] {
    auto monitor = InterfaceMonitor::forCurrentNamespace();
    ASSERT_TRUE(monitor);
    Inbox<int> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> returned{false};
    auto token = monitor->subscribe([&] {
      entered.push(1);
      released.wait();
      returned = true;
    });
    changeTheNetwork(1);
    ASSERT_TRUE(entered.pop()) << "the change reached the subscriber";

    std::thread releaser([&] {
      std::this_thread::sleep_for(100ms);
      release.set_value();
    });
    monitor->unsubscribe(token);
    EXPECT_TRUE(returned) << "unsubscribe returned while the callback still ran";
    releaser.join();
  });
}

TEST(InterfaceMonitorTest, ACallbackUnsubscribedWhileItsBatchRunsIsSkipped) {
  LQ_REQUIRE_NETNS();
  inPrivateNamespace([] {
    auto monitor = InterfaceMonitor::forCurrentNamespace();
    ASSERT_TRUE(monitor);
    // Callbacks run in the order of subscription: the first holds the batch, the second is let
    // go meanwhile, the third tells that the batch went past the second.
    Inbox<int> entered, batchDone;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> secondRuns{0};
    auto first = monitor->subscribe([&] {
      entered.push(1);
      released.wait();
    });
    auto second = monitor->subscribe([&] { ++secondRuns; });
    auto third = monitor->subscribe([&] { batchDone.push(1); });
    changeTheNetwork(2);
    ASSERT_TRUE(entered.pop());

    monitor->unsubscribe(second);
    release.set_value();
    ASSERT_TRUE(batchDone.pop());
    EXPECT_EQ(secondRuns, 0) << "a callback let go of after its batch began still ran";
    monitor->unsubscribe(first);
    monitor->unsubscribe(third);
  });
}

TEST(InterfaceMonitorTest, ACallbackMayUnsubscribeItself) {
  LQ_REQUIRE_NETNS();
  inPrivateNamespace([] {
    auto monitor = InterfaceMonitor::forCurrentNamespace();
    ASSERT_TRUE(monitor);
    Inbox<int> runs, sentinel;
    std::atomic<InterfaceMonitor::Token> token{0};
    token = monitor->subscribe([&] {
      monitor->unsubscribe(token);  // must not wait for itself
      runs.push(1);
    });
    changeTheNetwork(3);
    ASSERT_TRUE(runs.pop()) << "the callback returned from its own unsubscribe";

    auto last = monitor->subscribe([&] { sentinel.push(1); });
    changeTheNetwork(4);
    ASSERT_TRUE(sentinel.pop());
    EXPECT_EQ(runs.size(), 0u) << "not called again once it let itself go";
    monitor->unsubscribe(last);
  });
}

}  // namespace
}  // namespace lq::net::testing
