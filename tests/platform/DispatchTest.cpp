// The real queues, on real threads. Delays are kept tiny: these tests check ordering and
// thread confinement, not timing.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "MainQueueContract.h"
#include "platform/MainQueue.h"
#include "platform/SerialQueue.h"
#include "support/TempDir.h"

namespace lq {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueue, RunsAsyncWorkInOrderOnOneThreadThatIsCurrent) {
  auto q = makeSerialQueue("test.order");
  EXPECT_EQ(q->label(), "test.order");
  EXPECT_FALSE(q->isCurrent());
  std::vector<int> seen;
  std::thread::id thread;
  bool allCurrent = true;
  for (int i = 0; i < 100; ++i)
    q->async([&, i] {
      if (i == 0) thread = std::this_thread::get_id();
      allCurrent = allCurrent && q->isCurrent() && std::this_thread::get_id() == thread;
      seen.push_back(i);
    });
  EXPECT_TRUE(q->sync([] {}));
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_TRUE(allCurrent);
}

TEST(SerialQueue, SyncOnItsOwnQueueRunsInline) {
  auto q = makeSerialQueue("test.inline");
  bool inner = false;
  q->sync([&] { q->sync([&] { inner = q->isCurrent(); }); });
  EXPECT_TRUE(inner);
}

TEST(SerialQueue, EqualDelaysKeepSchedulingOrderAndCancelledWorkIsSkipped) {
  auto q = makeSerialQueue("test.after");
  std::mutex m;
  std::vector<int> seen;
  std::promise<void> done;
  std::vector<std::shared_ptr<WorkItem>> items;
  // Hold the queue until the cancel below, so a slow machine cannot run item 3 first.
  std::promise<void> release;
  q->async([gate = release.get_future().share()] { gate.wait(); });
  for (int i = 0; i < 20; ++i)
    items.push_back(q->asyncAfter(5ms, [&, i] {
      std::lock_guard lock(m);
      seen.push_back(i);
    }));
  items[3]->cancel();
  q->asyncAfter(6ms, [&] { done.set_value(); });
  release.set_value();
  done.get_future().wait();
  std::lock_guard lock(m);
  ASSERT_EQ(seen.size(), 19u);
  for (std::size_t k = 1; k < seen.size(); ++k) EXPECT_LT(seen[k - 1], seen[k]);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 3), 0);
}

TEST(SerialQueue, DestroyingTheLastOwnerFromItsOwnWorkDoesNotDeadlock) {
  auto q = makeSerialQueue("test.selfdrop");
  std::promise<void> ran;
  auto* raw = q.get();
  raw->async([q = std::move(q), &ran]() mutable {
    q.reset();
    ran.set_value();
  });
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
}

// When main returns, a queue thread may still have work to finish: a queue let go of on its own
// thread still ends, and a queue with owners to the end may be running work. Exit waits for both
// before OpenSSL's exit handler frees what that work still uses, and starts no further work; the
// clock that work logs with is still there.
TEST(SerialQueue, WorkUnderWayWhenMainReturnsFinishesBeforeTheLibrariesExitHandlers) {
  for (const char* mode : {"letgo", "busy"}) {
    SCOPED_TRACE(mode);
    testing::TempDir dir;
    const auto report = dir / "report";
    const std::string command = std::string(LQ_QUEUE_EXIT_PROBE) + " " + mode + " '" + report.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(report);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "openssl up\n") << "cut short, outlived OpenSSL, or work started after exit";
  }
}

TEST(SerialQueue, RepeatEveryStopsWhenCancelled) {
  auto q = makeSerialQueue("test.repeat");
  std::atomic<int> ticks{0};
  std::promise<void> three;
  auto item = repeatEvery(q, 1ms, [&] {
    if (++ticks == 3) three.set_value();
  });
  three.get_future().wait();
  item->cancel();
  q->sync([] {});
  int after = ticks.load();
  std::this_thread::sleep_for(10ms);
  EXPECT_LE(ticks.load(), after + 1);  // at most one already in flight
}

// The plain loop, through the contract every main queue keeps (the Qt one runs it too).
struct PlainMainQueueHarness {
  std::shared_ptr<PlainMainQueue> main = std::make_shared<PlainMainQueue>();
  MainQueue& queue() { return *main; }
  void run() { main->run(); }
  void stop() { main->stop(); }
};

}  // namespace

namespace testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Plain, MainQueueContract, ::testing::Types<PlainMainQueueHarness>);
}  // namespace testing
}  // namespace lq
