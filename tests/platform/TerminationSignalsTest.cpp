#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/TerminationSignals.h"
#include "support/Requirements.h"

namespace lq {
namespace {

std::string readSome(int fd) {
  char buffer[64];
  ssize_t got = ::read(fd, buffer, sizeof buffer);
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

// A child that starts a watcher (ending the process after the callback, or forwarding) whose
// callback reports the signal and its thread through a pipe; "ready" once it runs.
struct WatcherChild {
  pid_t pid = -1;
  int reports = -1;
};

WatcherChild startWatcherChild(bool forward) {
  int toParent[2];
  if (::pipe(toParent) != 0) return {};
  pid_t child = ::fork();
  if (child == 0) {
    ::close(toParent[0]);
    const std::thread::id mainThread = std::this_thread::get_id();
    auto report = [&](int received) {
      std::string text = std::to_string(received) + (std::this_thread::get_id() != mainThread ? " thread" : " main");
      (void)!::write(toParent[1], text.data(), text.size());
    };
    auto watcher = forward ? TerminationSignalWatcher::forward(report) : TerminationSignalWatcher::start(report);
    (void)!::write(toParent[1], watcher ? "ready" : "fail", 5);
    for (;;) ::pause();
  }
  ::close(toParent[1]);
  return {child, toParent[0]};
}

// In a child: the callback runs on the watcher's thread (not in the signal handler), then the
// process ends as the signal would.
TEST(TerminationSignalWatcher, RunsTheCallbackOnItsThreadThenEndsAsTheSignal) {
  LQ_REQUIRE_SIGNAL_DELIVERY();
  for (int signal : TerminationSignalWatcher::kSignals) {
    SCOPED_TRACE(signal);
    auto child = startWatcherChild(false);
    ASSERT_GT(child.pid, 0);
    ASSERT_EQ(readSome(child.reports), "ready");
    ASSERT_EQ(::kill(child.pid, signal), 0);
    EXPECT_EQ(readSome(child.reports), std::to_string(signal) + " thread");
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), signal);
    }
    ::close(child.reports);
  }
}

// In a child: a forwarding watcher hands the signal on and the process keeps running (it ends
// the way its receiver decides); a second signal ends it at once.
TEST(TerminationSignalWatcher, ForwardingKeepsTheProcessRunningUntilASecondSignal) {
  LQ_REQUIRE_SIGNAL_DELIVERY();
  auto child = startWatcherChild(true);
  ASSERT_GT(child.pid, 0);
  ASSERT_EQ(readSome(child.reports), "ready");
  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  EXPECT_EQ(readSome(child.reports), std::to_string(SIGTERM) + " thread");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int status = 0;
  EXPECT_EQ(::waitpid(child.pid, &status, WNOHANG), 0) << "the process ended on the first signal";
  ASSERT_EQ(::kill(child.pid, SIGINT), 0);
  ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  ::close(child.reports);
}

TEST(TerminationSignalWatcher, OneAtATimeAndTheEarlierDispositionsComeBack) {
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGHUP, nullptr, &before), 0);
  auto first = TerminationSignalWatcher::start([](int) {});
  ASSERT_TRUE(first);
  struct sigaction during {};
  ASSERT_EQ(::sigaction(SIGHUP, nullptr, &during), 0);
  EXPECT_NE(during.sa_handler, before.sa_handler);
  EXPECT_FALSE(TerminationSignalWatcher::start([](int) {}));
  first.reset();
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGHUP, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  EXPECT_TRUE(TerminationSignalWatcher::start([](int) {}));
}

}  // namespace
}  // namespace lq
