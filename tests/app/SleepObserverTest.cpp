// Sleep through logind, end to end: a private dbus-daemon as the system bus with
// python3-dbusmock's logind. PrepareForSleep(true) runs the delegate's will-sleep work while the
// delay inhibitor is still held — the coordinator hears of the remembered cable first, input is
// released, the cable pairing lifecycle is deactivated — and only then is the inhibitor closed;
// it is taken again on wake. Without a system bus the helper launches and runs on.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>

#include "app/AppDelegateHarness.h"
#include "platform/dbus/LogindSleepObserver.h"
#include "platform/dbus/testing/LogindMock.h"

namespace lq {
namespace {

using namespace std::chrono_literals;
using testing::DelegateHarness;
using testing::tracesMatch;

// Runs the virtual main queue until `done` or about five seconds have passed.
bool runUntil(DelegateHarness& h, const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    h.scheduler().runUntilIdle();
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

TEST(SleepThroughLogind, WillSleepRunsWhileTheInhibitorIsHeldThenItIsClosedAndRetakenOnWake) {
  dbus::testing::PrivateSystemBus bus;
  if (!bus.ok()) GTEST_SKIP() << "needs dbus-daemon for a private system bus: " << bus.error();
  dbus::testing::LogindMock logind(bus);
  if (!logind.ok()) GTEST_SKIP() << "needs python3-dbusmock: " << logind.error();
  auto connection = dbus::SystemBus::open();
  ASSERT_TRUE(connection);

  DelegateHarness h;
  h.shell.defaults->setBool("wirelessEnabled", true);
  h.trustStore->fake.setRecords({testing::recordForTrace(0x42)});
  h.observeSleep = [&](std::function<void()> willSleep) -> std::shared_ptr<SleepObserving> {
    return dbus::LogindSleepObserver::start(
        h.main,
        [&h, &logind, willSleep] {
          h.trace->add("inhibitors held=" + std::to_string(logind.inhibitors().size()));
          willSleep();
        },
        *connection);
  };
  h.launch();
  ASSERT_TRUE(logind.waitForInhibitors(1));
  const Uuid route = Uuid::random();
  h.delegate->verifiedCableDidConnect(route);
  ASSERT_EQ(h.coordinator->cableCandidates().size(), 1u);
  ASSERT_TRUE(h.delegate->inputEngine()->setButton(InputButton::left, true, 1));
  h.trace->clear();

  logind.prepareForSleep(true);
  ASSERT_TRUE(runUntil(h, [&] { return h.trace->count("log system_will_sleep") == 1; }));
  EXPECT_TRUE(tracesMatch(h.trace->entries(), {"inhibitors held=1", "wirelessMenu.refresh", "pairing.deactivate",
                                               "log system_will_sleep verified_cable_forgotten=true"}));
  EXPECT_TRUE(h.coordinator->cableCandidates().empty());
  EXPECT_TRUE(h.delegate->inputEngine()->heldButtonsEmpty());
  EXPECT_EQ(h.delegate->inputEngine()->interruption(), InputInterruptionReason::macSleep);
  EXPECT_TRUE(logind.waitForInhibitors(0)) << "the inhibitor is given back after the will-sleep work";

  logind.prepareForSleep(false);
  EXPECT_TRUE(logind.waitForInhibitors(1)) << "taken again on wake";

  h.delegate->quit();
  EXPECT_TRUE(logind.waitForInhibitors(0)) << "quitting gives it back";
}

TEST(SleepThroughLogind, WithoutASystemBusTheHelperRunsOn) {
  const char* previous = ::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::string saved = previous ? previous : "";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=/nonexistent/lq-bus-" + std::to_string(::getpid())).c_str(), 1);
  {
    DelegateHarness h;
    h.observeSleep = [&](std::function<void()> willSleep) -> std::shared_ptr<SleepObserving> {
      return dbus::LogindSleepObserver::start(h.main, std::move(willSleep));
    };
    h.launch();
    EXPECT_EQ(h.trace->count("log sleep_observer available=false reason=system_bus"), 1u);
    EXPECT_TRUE(h.delegate->permissionTimerRunning());
    EXPECT_FALSE(h.ended);
  }
  if (previous)
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
  else
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace lq
