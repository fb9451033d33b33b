// The callbacks the delegate hands the cable transport, called from a real serial queue (the
// transport's) into the Qt main queue (offscreen): the synchronous ones answer from the main
// thread, the asynchronous ones arrive there in the order they were sent, a disconnect counts only
// for the remembered route, and the coordinator's selection completion comes back to the main
// queue exactly once — also when the transport never calls it.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/AppDelegateHarness.h"
#include "input/HelperCapabilityRule.h"
#include "platform/qt/QtApplication.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/qt/testing/QtUiDriver.h"

namespace lq {
namespace {

using namespace std::chrono_literals;
using testing::DelegateHarness;
using testing::tracesMatch;

class AppDelegateCallbacksTest : public ::testing::Test {
 protected:
  static std::shared_ptr<qt::QtMainQueue> mainQueue() {
    qt::QtApplication::ensure();
    static auto queue = qt::QtMainQueue::make();
    return queue;
  }

  AppDelegateCallbacksTest()
      : main_(mainQueue()), h_(main_, &Clock::system(), makeSerialQueue("Lumiquill.Helper.DirectLink")) {}

  void SetUp() override {
    h_.shell.defaults->setBool("wirelessEnabled", true);
    h_.trustStore->fake.setRecords({testing::recordForTrace(0x42)});
    h_.launch();
    ASSERT_TRUE(h_.coordinator);
    h_.coordinator->authenticatedCableOwnershipPreparer = [this] {
      preparedOnMain_ = main_->isCurrent();
      h_.trace->add("coordinator.prepareForCableOwnership");
    };
    h_.trace->clear();
  }

  // Runs `work` on a thread of its own (as the transport's queue would) while the main thread
  // keeps its loop running, and waits for it.
  template <class Work>
  auto fromTransport(Work work) {
    auto future = std::async(std::launch::async, std::move(work));
    qt::testing::processEventsUntil([&] { return future.wait_for(0ms) == std::future_status::ready; }, 5s);
    return future.get();
  }
  // Lets the main queue run what was posted to it.
  void settle() { qt::testing::processEventsFor(50ms); }

  testing::RecordingTransportConnector& connector() { return h_.connector->recording(); }

  std::shared_ptr<qt::QtMainQueue> main_;
  DelegateHarness h_;
  bool preparedOnMain_ = false;
};

TEST_F(AppDelegateCallbacksTest, VerifiedCablesCountOnlyForTheRememberedRoute) {
  const Uuid a = Uuid::random();
  const Uuid b = Uuid::random();
  struct Step {
    const char* name;
    bool connect;
    Uuid route;
    std::optional<Uuid> remembered;
    std::size_t candidates;
    std::vector<std::string> trace;
  } steps[] = {
      {"connect A", true, a, a, 1, {"pairing.cableConnect " + a.string()}},
      {"disconnect of another route", false, b, a, 1, {}},
      {"connect B replaces A", true, b, b, 2, {"pairing.cableConnect " + b.string()}},
      {"late disconnect of A", false, a, b, 2, {}},
      {"disconnect B", false, b, std::nullopt, 1, {"pairing.cableDisconnect " + b.string()}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    h_.trace->clear();
    fromTransport([&] {
      if (step.connect)
        connector().verifiedCableDidConnect(step.route);
      else
        connector().verifiedCableDidDisconnect(step.route);
    });
    settle();
    EXPECT_EQ(h_.delegate->verifiedCableGenerationID(), step.remembered);
    EXPECT_EQ(h_.coordinator->cableCandidates().size(), step.candidates);
    std::vector<std::string> pairing;
    for (const auto& e : h_.trace->entries())
      if (e.starts_with("pairing.")) pairing.push_back(e);
    EXPECT_EQ(pairing, step.trace);
  }
}

TEST_F(AppDelegateCallbacksTest, TheSynchronousCallbacksAnswerFromTheMainThread) {
  const Uuid route = Uuid::random();
  const Bytes app(32, 0x42);
  fromTransport([&] { connector().prepareForCableOwnership(); });
  EXPECT_TRUE(preparedOnMain_);
  EXPECT_EQ(h_.trace->count("coordinator.prepareForCableOwnership"), 1u);

  // The trusted App, with no selection yet, becomes the selected device: true.
  const bool accepted =
      fromTransport([&] { return connector().authenticatedCableDidConnect(route, app, "Desk iPad"); });
  EXPECT_TRUE(accepted);
  EXPECT_EQ(h_.coordinator->selectedDeviceIdentityID(), app);
  // Another App while the first stays selected: standby.
  const bool other =
      fromTransport([&] { return connector().authenticatedCableDidConnect(Uuid::random(), Bytes(32, 0x43), "X"); });
  EXPECT_FALSE(other);
}

TEST_F(AppDelegateCallbacksTest, TheAsynchronousCallbacksArriveInTheOrderTheTransportSentThem) {
  const Uuid route = Uuid::random();
  const Bytes app(32, 0x42);
  fromTransport([&] {
    connector().verifiedCableDidConnect(route);
    (void)connector().authenticatedCableDidConnect(route, app, "Desk iPad");
    connector().authenticatedCableDidDisconnect(route, app);
    connector().verifiedCableDidDisconnect(route);
  });
  settle();
  EXPECT_FALSE(h_.delegate->verifiedCableGenerationID());
  EXPECT_TRUE(h_.coordinator->cableCandidates().empty());
  std::vector<std::string> pairing;
  for (const auto& e : h_.trace->entries())
    if (e.starts_with("pairing.")) pairing.push_back(e);
  EXPECT_EQ(pairing, (std::vector<std::string>{"pairing.cableConnect " + route.string(),
                                               "pairing.cableDisconnect " + route.string()}));
}

TEST_F(AppDelegateCallbacksTest, WithoutTheDelegateOrItsCoordinatorTheIdentityIsNotAccepted) {
  auto callbacks = h_.delegate->transportCallbacks();
  {
    DelegateHarness bare(main_, &Clock::system(), makeSerialQueue("Lumiquill.Helper.DirectLink"));
    bare.withWireless = false;
    bare.launch();
    EXPECT_FALSE(fromTransport(
        [&] { return bare.connector->recording().authenticatedCableDidConnect(Uuid::random(), Bytes(32, 1), "A"); }));
  }
  h_.delegate.reset();
  EXPECT_FALSE(
      fromTransport([&] { return callbacks.authenticatedCableDidConnect(Uuid::random(), Bytes(32, 1), "A"); }));
  fromTransport([&] { callbacks.prepareForCableOwnership(); });
  EXPECT_EQ(h_.trace->count("coordinator.prepareForCableOwnership"), 0u);
}

TEST_F(AppDelegateCallbacksTest, TheCapabilityRuleIsTheShellsOnBothTransports) {
  const std::uint64_t offered = fromTransport([&] { return connector().supportedCapabilities(); });
  EXPECT_EQ(offered, h_.delegate->supportedCapabilities());
  EXPECT_EQ(offered, h_.capabilityProvider());
  EXPECT_EQ(offered & 0x3, 0x3u) << "pointer and buttons are always offered";
  EXPECT_EQ(offered & ~HelperCapabilityRule::kAlwaysOffered & ~HelperCapabilityRule::kGestureBits, 0u);
}

TEST_F(AppDelegateCallbacksTest, TheSelectionCompletionReachesTheMainQueueExactlyOnceAlsoWithTheTransportGone) {
  for (bool gone : {false, true}) {
    SCOPED_TRACE(gone);
    h_.connector->dropsCompletions = gone;
    std::atomic<int> calls{0};
    std::atomic<bool> onMain{false};
    h_.coordinator->onSelectedDeviceChanged(Bytes(32, 0x42), [&] {
      ++calls;
      onMain = main_->isCurrent();
    });
    qt::testing::processEventsUntil([&] { return calls.load() > 0; }, 2s);
    settle();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(onMain.load());
  }
}

}  // namespace
}  // namespace lq
