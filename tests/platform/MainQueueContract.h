#pragma once
// What every main queue promises, as a typed test suite. A harness gives the queue and the
// two things only the loop's owner can do:
//   struct Harness {
//     Harness();                    // makes the queue on the main (test) thread
//     MainQueue& queue();
//     void run();                   // runs the loop until stop()
//     void stop();                  // ends the loop (callable from work running on it)
//   };
// Instantiate with INSTANTIATE_TYPED_TEST_SUITE_P(Name, MainQueueContract, Types<Harness>).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/MainQueue.h"

namespace lq::testing {

template <class Harness>
class MainQueueContract : public ::testing::Test {
 protected:
  Harness harness_;
};

TYPED_TEST_SUITE_P(MainQueueContract);

TYPED_TEST_P(MainQueueContract, SyncFromAnotherThreadWaitsForTheLoopAndIsReleasedWhenItStops) {
  auto& main = this->harness_.queue();
  EXPECT_TRUE(main.isCurrent());
  std::atomic<bool> ranOnMain{false};
  auto first = std::async(std::launch::async, [&] {
    return main.sync([&] {
      ranOnMain = main.isCurrent();
      this->harness_.stop();
    });
  });
  this->harness_.run();
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(ranOnMain);
  // The loop has stopped: a later waiter is released at once, without running its work.
  bool ran = false;
  auto late = std::async(std::launch::async, [&] { return main.sync([&] { ran = true; }); });
  EXPECT_FALSE(late.get());
  EXPECT_FALSE(ran);
}

TYPED_TEST_P(MainQueueContract, WaitersBlockedWhenTheLoopStopsAreReleased) {
  using namespace std::chrono_literals;
  auto& main = this->harness_.queue();
  std::promise<void> entered;
  std::atomic<bool> secondRan{false};
  std::future<bool> second;
  main.async([&] {
    // While this work runs, another thread starts waiting; then the loop stops.
    second = std::async(std::launch::async, [&] {
      entered.set_value();
      return main.sync([&] { secondRan = true; });
    });
    entered.get_future().wait();
    std::this_thread::sleep_for(5ms);
    this->harness_.stop();
  });
  this->harness_.run();
  EXPECT_FALSE(second.get());
  EXPECT_FALSE(secondRan);
}

TYPED_TEST_P(MainQueueContract, WorkFromEveryThreadRunsOnTheMainThreadInPostingOrder) {
  auto& main = this->harness_.queue();
  std::vector<int> seen;
  bool allOnMain = true;
  std::thread worker([&] {
    EXPECT_FALSE(main.isCurrent());
    for (int i = 0; i < 50; ++i)
      main.async([&, i] {
        allOnMain = allOnMain && main.isCurrent();
        seen.push_back(i);
      });
    // Runs after the fifty, and sync inside main work runs inline.
    EXPECT_TRUE(main.sync([&] {
      bool inner = false;
      EXPECT_TRUE(main.sync([&] { inner = true; }));
      EXPECT_TRUE(inner);
      this->harness_.stop();
    }));
  });
  this->harness_.run();
  worker.join();
  ASSERT_EQ(seen.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_TRUE(allOnMain);
}

TYPED_TEST_P(MainQueueContract, DelayedWorkKeepsSchedulingOrderAndSkipsCancelledWork) {
  using namespace std::chrono_literals;
  auto& main = this->harness_.queue();
  std::vector<int> seen;
  std::vector<std::shared_ptr<WorkItem>> items;
  // Scheduled from another thread and from the main thread alike; never run inline.
  std::thread([&] {
    for (int i = 0; i < 10; ++i) items.push_back(main.asyncAfter(3ms, [&, i] { seen.push_back(i); }));
  }).join();
  items[4]->cancel();
  bool inline0 = true;
  main.asyncAfter(0ms, [&] { inline0 = false; });
  EXPECT_TRUE(inline0);
  main.asyncAfter(20ms, [&] { this->harness_.stop(); });
  this->harness_.run();
  EXPECT_FALSE(inline0);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 5, 6, 7, 8, 9}));
}

REGISTER_TYPED_TEST_SUITE_P(MainQueueContract, SyncFromAnotherThreadWaitsForTheLoopAndIsReleasedWhenItStops,
                            WaitersBlockedWhenTheLoopStopsAreReleased,
                            WorkFromEveryThreadRunsOnTheMainThreadInPostingOrder,
                            DelayedWorkKeepsSchedulingOrderAndSkipsCancelledWork);

}  // namespace lq::testing
