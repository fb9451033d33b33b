// The sleep observer against python3-dbusmock's logind on a private dbus-daemon: the delay
// inhibitor is held while awake, given back only after the helper's will-sleep work has run,
// and taken again on wake; without logind or without a bus the helper runs on with one line.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <future>

#include "platform/Logger.h"
#include "platform/dbus/LogindSleepObserver.h"
#include "platform/dbus/testing/LogindMock.h"
#include "support/MainThread.h"

namespace lq::dbus {
namespace {

using namespace std::chrono_literals;
using testing::LogindMock;
using testing::PrivateSystemBus;

class LogindSleepObserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::addSink(capture_);
    if (!bus_.ok()) GTEST_SKIP() << "needs dbus-daemon for a private system bus: " << bus_.error();
    auto opened = SystemBus::open();
    ASSERT_TRUE(opened) << opened.error().message;
    connection_ = *opened;
  }
  void TearDown() override { logging::removeSink(capture_); }

  std::size_t linesContaining(std::string_view text) const {
    std::size_t count = 0;
    for (const auto& message : capture_->messages())
      if (message.find(text) != std::string::npos) ++count;
    return count;
  }

  std::shared_ptr<CaptureLogSink> capture_ = std::make_shared<CaptureLogSink>();
  PrivateSystemBus bus_;
  std::shared_ptr<SystemBus> connection_;
  lq::testing::MainThread main_;
};

TEST_F(LogindSleepObserverTest, TheInhibitorIsGivenBackOnlyAfterTheWillSleepWorkAndRetakenOnWake) {
  LogindMock logind(bus_);
  ASSERT_TRUE(logind.ok()) << logind.error();
  std::promise<std::size_t> heldDuringWork;
  std::atomic<int> calls{0};
  auto observer = LogindSleepObserver::start(
      main_.queue(),
      [&] {
        EXPECT_TRUE(main_.queue()->isCurrent());
        if (calls++ == 0) heldDuringWork.set_value(logind.inhibitors().size());
      },
      connection_);
  ASSERT_TRUE(logind.waitForInhibitors(1));
  auto held = logind.inhibitors();
  EXPECT_EQ(held[0].what, "sleep");
  EXPECT_EQ(held[0].mode, "delay");
  EXPECT_EQ(held[0].who, "Lumiquill Helper");

  logind.prepareForSleep(true);
  auto during = heldDuringWork.get_future();
  ASSERT_EQ(during.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(during.get(), 1u) << "the inhibitor must be held while the helper lets go of its input";
  EXPECT_TRUE(logind.waitForInhibitors(0));

  logind.prepareForSleep(false);
  EXPECT_TRUE(logind.waitForInhibitors(1));
  EXPECT_EQ(calls.load(), 1);

  observer->stop();
  EXPECT_TRUE(logind.waitForInhibitors(0));
  logind.prepareForSleep(true);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(calls.load(), 1) << "a stopped observer reports nothing";
  EXPECT_EQ(linesContaining("sleep_observer"), 0u);
}

TEST_F(LogindSleepObserverTest, WithoutLogindOneLineAndNothingElse) {
  auto observer = LogindSleepObserver::start(
      main_.queue(), [] {}, connection_);
  for (int i = 0; i < 100 && linesContaining("sleep_observer inhibitor=false") == 0; ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(linesContaining("sleep_observer inhibitor=false"), 1u);
  EXPECT_FALSE(observer->holdsInhibitor());
}

TEST(LogindSleepObserverWithoutBus, OneLineAndAnObserverThatNeverFires) {
  auto capture = std::make_shared<CaptureLogSink>();
  logging::addSink(capture);
  const char* previous = ::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  std::string saved = previous ? previous : "";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=/nonexistent/lq-bus-" + std::to_string(::getpid())).c_str(), 1);
  lq::testing::MainThread main;
  auto observer = LogindSleepObserver::start(main.queue(), [] { ADD_FAILURE() << "no sleep without a bus"; });
  observer->stop();
  if (previous)
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
  else
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  logging::removeSink(capture);
  EXPECT_TRUE(capture->contains("sleep_observer available=false reason=system_bus"));
}

}  // namespace
}  // namespace lq::dbus
