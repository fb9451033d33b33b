// The stop order and a relaunch over the real wireless side as the composition builds it: the
// wireless composition root (runtime, lifecycle, session manager, coordinator), the pairing
// flows with the cable-assisted and recovery listeners, and the wireless menu, on scripted
// listeners and virtual time. Every listener made ("listen" and its service type, "loopback"
// for the Bluetooth relay's), every service advertised and every Bluetooth channel opened goes
// into the harness's trace, beside the cable connector's start (its browse) and the "Startup"
// lines. Once the helper has begun to stop, or has quiesced for a relaunch, none of them may
// come; a relaunch whose launch fails starts the service again.

#include <gtest/gtest.h>

#include "app/AppDelegateHarness.h"
#include "app/HelperPairingFlows.h"
#include "app/HelperPairingFlowsAdapter.h"
#include "app/HelperWirelessMenuAdapter.h"
#include "devices/HelperWirelessProductAssembly.h"
#include "pairing/RecordingPairingWindowView.h"
#include "platform/keychain/InMemoryKeychain.h"
#include "wireless/HelperBluetoothLabs.h"
#include "wireless/testing/ScriptedListener.h"

namespace lq {
namespace {

using namespace std::chrono_literals;
using testing::DelegateHarness;
using testing::Trace;

// What starts a listener, an advertisement, a Bluetooth channel or the cable browse.
constexpr std::string_view kStarts[] = {"listen ", "advertise ", "bluetooth.start", "bluetooth.pairing on",
                                        "connector.start"};

class TracedAdvertiser final : public net::ServiceAdvertiser {
 public:
  explicit TracedAdvertiser(std::shared_ptr<Trace> trace) : trace_(std::move(trace)) {}
  std::unique_ptr<net::ServiceRegistration> advertise(const net::ServiceDescription& service, std::uint16_t,
                                                      std::shared_ptr<SerialQueue>, EventHandler) override {
    trace_->add("advertise " + service.type);
    return std::make_unique<net::ServiceRegistration>();
  }

 private:
  std::shared_ptr<Trace> trace_;
};

class TracedPeripheral final : public BluetoothL2CAPPeripheralControlling {
 public:
  explicit TracedPeripheral(std::shared_ptr<Trace> trace) : trace_(std::move(trace)) {}
  void start(std::uint16_t, Bytes) override { trace_->add("bluetooth.start"); }
  void setPairingPort(std::optional<std::uint16_t> port) override {
    trace_->add(port ? "bluetooth.pairing on" : "bluetooth.pairing off");
  }
  void stop() override { trace_->add("bluetooth.stop"); }

 private:
  std::shared_ptr<Trace> trace_;
};

// The delegate over the real wireless side, the real pairing flows and the real wireless menu.
class WirelessHelper {
  // Declared before the harness, so they outlive the delegate and the runtime it owns, which
  // still unregisters from the notification centre when it goes.
  std::shared_ptr<Keychain> keychain_ = std::make_shared<InMemoryKeychain>();
  testing::ScriptedListenerFactory listeners_;
  NotificationCenter notifications_;

 public:
  // Wireless on with the Bluetooth relay and two trusted Apps: the launch starts the input
  // service and its Bluetooth relay. With a removed App that may come back, the recovery
  // listener too.
  explicit WirelessHelper(bool withRemovedApp = true) {
    auto& defaults = h.shell.defaults;
    defaults->setBool("wirelessEnabled", true);
    defaults->setBool(HelperBluetoothLabs::key, true);
    std::vector<TrustRecord> records{testing::recordForTrace(0x42), testing::recordForTrace(0x43)};
    if (withRemovedApp) records.push_back(testing::recordForTrace(0x44, TrustRecordState::revoked));
    h.trustStore->fake.setRecords(records);

    h.wireless.makeIdentityProvider = [this] {
      return HelperWirelessProductAssembly::makeIdentityProvider(keychain_, "app.test");
    };
    h.wireless.make = [this](std::shared_ptr<SafeInputEngine> engine, std::function<std::uint64_t()> capabilities,
                             std::shared_ptr<WirelessTLSIdentityProviding> identityProvider,
                             std::shared_ptr<PeerTrustStoring> trustStore,
                             HelperWirelessAssemblyPart::DiagnosticCallback diagnostic,
                             std::function<bool()> inputPermission) {
      HelperWirelessAssemblyEnvironment environment;
      environment.mainQueue = h.main;
      environment.defaults = h.shell.defaults;
      environment.keychain = keychain_;
      environment.bundleIdentifier = "app.test";
      environment.listenerQueue = h.scheduler().makeQueue("Lumiquill.Wireless.Listener");
      environment.runtime.mainQueue = h.main;
      environment.runtime.advertiser = advertiser_;
      environment.runtime.makeListener = [this](net::ListenerConfiguration c) { return listen(std::move(c)); };
      environment.runtime.bluetooth = std::make_shared<TracedPeripheral>(h.trace);
      environment.runtime.notificationCenter = &notifications_;
      environment.inputPermission = std::move(inputPermission);
      environment.inputOwner = std::make_shared<HelperCurrentInputOwner>();
      environment.localDisplayName = [] { return std::optional<std::string>("Studio Computer"); };
      environment.networkChanges = [](std::function<void()>) { return std::shared_ptr<void>(); };
      environment.clock = &h.scheduler().clock();
      return HelperWirelessProductAssembly::make(std::move(engine), std::move(capabilities),
                                                 std::move(identityProvider), std::move(trustStore),
                                                 std::move(diagnostic), std::move(environment));
    };
    h.makePairingFlows =
        [this](const std::shared_ptr<AppDelegate>& delegate) -> std::shared_ptr<HelperPairingFlowsPart> {
      HelperPairingFlowsEnvironment environment;
      environment.alerts = h.alerts;
      environment.makeWindowView = [] { return std::make_shared<testing::RecordingPairingWindowView>(); };
      environment.mainQueue = h.main;
      environment.clock = &h.scheduler().clock();
      environment.language = [] { return std::string("en"); };
      environment.localDisplayName = [] { return std::optional<std::string>("Studio Computer"); };
      environment.makeQueue = [this](std::string label) -> std::shared_ptr<SerialQueue> {
        return h.scheduler().makeQueue(std::move(label));
      };
      environment.listeners.advertiser = advertiser_;
      environment.listeners.makeListener = [this](net::ListenerConfiguration c) { return listen(std::move(c)); };
      environment.listeners.clock = &h.scheduler().clock();
      environment.cableRouteVerifier = [](const net::Path&) { return true; };
      return std::make_shared<HelperPairingFlowsAdapter>(delegate, HelperPairingFlows::make(std::move(environment)));
    };
    h.makeWirelessMenu = [](const std::shared_ptr<AppDelegate>& delegate) -> std::shared_ptr<HelperWirelessMenuPart> {
      return std::make_shared<HelperWirelessMenuAdapter>(delegate);
    };
  }
  WirelessHelper(const WirelessHelper&) = delete;
  WirelessHelper& operator=(const WirelessHelper&) = delete;

  // Launches: the input service and its Bluetooth relay run.
  void launch() {
    h.launch();
    settle();
    ASSERT_EQ(h.trace->count("listen _lumiquill-wifi._tcp"), 1u) << h.trace->text();
  }

  // Launches, opens the pairing window and brings a verified cable: every listener runs.
  void launchWithEverythingListening() {
    h.launch();
    h.delegate->pairWirelessDevice();
    h.delegate->verifiedCableDidConnect(cable);
    settle();
    for (std::string service : {"_lumiquill-wifi._tcp", "_lumiquill-pair._tcp", "_lumiquill-recover._tcp"})
      ASSERT_GE(h.trace->count("advertise " + service), 1u) << service << "\n" << h.trace->text();
    ASSERT_EQ(h.trace->count("listen _lumiquill-wifi._tcp"), 2u) << "the input and the pairing-window listener";
    ASSERT_EQ(h.trace->count("bluetooth.start"), 1u);
    ASSERT_EQ(h.trace->count("bluetooth.pairing on"), 1u);
    ASSERT_TRUE(coordinator().snapshot().pairingWindow);
  }

  // Runs what is due; every listener that was started becomes ready, as the network makes it.
  void settle() {
    for (;;) {
      h.scheduler().runUntilIdle();
      bool moved = false;
      for (const auto& listener : listeners_.live()) {
        if (listener->state().kind != net::ListenerState::Kind::setup) continue;
        listener->moveTo(net::ListenerState::ready());
        moved = true;
      }
      if (!moved) return;
    }
  }
  void wait(std::chrono::microseconds duration) {
    h.scheduler().advance(duration);
    settle();
  }

  // Where the trace ends now, and the starts in it from such a place on.
  std::size_t now() const { return h.trace->entries().size(); }
  std::vector<std::string> startsFrom(std::size_t index) const {
    std::vector<std::string> out;
    const auto entries = h.trace->entries();
    for (std::size_t i = index; i < entries.size(); ++i)
      for (auto start : kStarts)
        if (entries[i].starts_with(start)) out.push_back(entries[i]);
    return out;
  }

  HelperWirelessSettingsCoordinator& coordinator() { return *h.delegate->wirelessCoordinator(); }

  DelegateHarness h;
  const Uuid cable = Uuid::random();

 private:
  net::ListenerOrError listen(net::ListenerConfiguration configuration) {
    h.trace->add("listen " + (configuration.service ? configuration.service->type : std::string("loopback")));
    return listeners_.make(std::move(configuration));
  }

  std::shared_ptr<TracedAdvertiser> advertiser_ = std::make_shared<TracedAdvertiser>(h.trace);
};

std::size_t countOf(const std::vector<std::string>& entries, std::string_view prefix) {
  return static_cast<std::size_t>(
      std::ranges::count_if(entries, [&](const std::string& entry) { return entry.starts_with(prefix); }));
}

// Stopping with everything listening (the pairing window open, a cable verified, a removed App
// that may come back): nothing starts again while the stop order runs.
TEST(AppDelegateStop, NoListenerStartsOnceTheStopHasBegun) {
  struct Case {
    const char* name;
    std::function<void(WirelessHelper&)> stop;
  };
  const std::vector<Case> cases = {
      // The input service runs on through a Quit, so this row fails only when a step of the stop
      // itself (cancelling the ceremonies, the cable-assisted and recovery listeners, closing the
      // window and the menu refresh that sets off) opens anew a listener that it closed.
      {"Quit", [](auto& w) { w.h.delegate->quit(); }},
      // A service that an unreadable trust store stopped would start again at the stop's first
      // snapshot (closing the pairing window) once the store reads again.
      {"Quit once the trust store that stopped the service reads again",
       [](auto& w) {
         w.h.trustStore->fake.failReads(TrustStoreError::locked());
         w.h.delegate->refreshWirelessMenu();
         ASSERT_FALSE(w.coordinator().lifecycleStarted());
         w.h.trustStore->fake.failReads(std::nullopt);
         w.h.delegate->quit();
       }},
      {"Restart Helper, the new instance takes over",
       [](auto& w) {
         w.h.launcher->locksAfterPolls = 2;
         w.h.delegate->restartHelper();
         w.wait(100ms);
         EXPECT_EQ(w.h.trace->count("log application_terminate cause=relaunch"), 1u);
       }},
      {"an update is installed, then the updater ends the helper",
       [](auto& w) {
         w.h.delegate->prepareForInstallation();
         w.h.delegate->terminate(TerminationCause::application);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WirelessHelper w;
    w.launchWithEverythingListening();
    const std::size_t stopBegan = w.now();
    c.stop(w);
    w.wait(1s);
    EXPECT_EQ(w.startsFrom(stopBegan), std::vector<std::string>{}) << w.h.trace->text();
    EXPECT_TRUE(w.h.ended);
  }
}

// While the old instance waits for the new one to take the lock, whatever would start a
// listener starts none; when the new instance ends instead, the old one starts its service
// again (and what was asked meanwhile takes effect).
TEST(AppDelegateStop, NothingStartsWhileTheNewInstanceIsAwaitedAndAFailedLaunchStartsTheServiceAgain) {
  struct Case {
    const char* name;
    std::function<void(WirelessHelper&)> before;
    std::function<void(WirelessHelper&)> meanwhile;
    // Started again after the failed launch, beside the input service and the cable browse.
    std::vector<std::string> alsoStarted;
  };
  const Bytes leaving(32, 0x43);
  const std::vector<Case> cases = {
      {"the menu is opened", nullptr, [](auto& w) { w.h.delegate->refreshWirelessMenu(); }, {}},
      {"Pair New Device is chosen", nullptr, [](auto& w) { w.h.delegate->pairWirelessDevice(); }, {}},
      {"a cable-assisted pairing turns wireless on",
       nullptr,
       [](auto& w) { w.coordinator().setWirelessEnabled(true); },
       {}},
      {"a verified cable's report arrives after the transport was stopped",
       nullptr,
       [](auto& w) { w.h.delegate->verifiedCableDidConnect(w.cable); },
       {}},
      {"an App is unpaired and may come back",
       nullptr,
       [leaving](auto& w) {
         ASSERT_TRUE(w.coordinator().removeWirelessPeer(leaving));
         w.h.delegate->refreshWirelessMenu();
       },
       {"listen _lumiquill-recover._tcp"}},
      {"an update that was being installed is aborted",
       [](auto& w) { w.h.delegate->prepareForInstallation(); },
       [](auto& w) { w.h.delegate->installationAborted(); },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WirelessHelper w(false);
    w.launch();
    if (c.before) c.before(w);
    w.h.launcher->endsAfterPolls = 3;
    const std::size_t restart = w.now();
    w.h.delegate->restartHelper();
    w.settle();
    ASSERT_EQ(w.h.trace->count("log accessibility_relaunch old_instance_quiesced=true"), 1u);
    c.meanwhile(w);
    w.settle();
    EXPECT_EQ(w.startsFrom(restart), std::vector<std::string>{}) << w.h.trace->text();

    const std::size_t failure = w.now();
    w.wait(100ms);
    ASSERT_EQ(w.h.trace->count("log accessibility_relaunch launch_result=failed"), 1u) << w.h.trace->text();
    const auto started = w.startsFrom(failure);
    EXPECT_EQ(countOf(started, "connector.start"), 1u) << w.h.trace->text();
    EXPECT_EQ(countOf(started, "listen _lumiquill-wifi._tcp"), 1u);
    EXPECT_EQ(countOf(started, "advertise _lumiquill-wifi._tcp"), 1u);
    EXPECT_EQ(countOf(started, "bluetooth.start"), 1u);
    for (const auto& also : c.alsoStarted) EXPECT_EQ(countOf(started, also), 1u) << also;
    EXPECT_EQ(countOf(started, "listen _lumiquill-pair._tcp"), 0u) << "no cable, no pairing window";
    EXPECT_TRUE(w.coordinator().lifecycleStarted());
    EXPECT_TRUE(w.h.delegate->inputOwnershipLock()->isHeld());
    EXPECT_FALSE(w.h.ended);
    // The old instance works as before: the pair action opens a window again.
    w.h.delegate->pairWirelessDevice();
    w.settle();
    EXPECT_TRUE(w.coordinator().snapshot().pairingWindow);
  }
}

// Quit while the new instance is awaited: when its launch then fails, nothing resumes.
TEST(AppDelegateStop, AQuitWhileTheNewInstanceIsAwaitedIsNotUndoneByAFailedLaunch) {
  WirelessHelper w;
  w.launchWithEverythingListening();
  w.h.launcher->endsAfterPolls = 3;
  const std::size_t restart = w.now();
  w.h.delegate->restartHelper();
  w.settle();
  w.h.delegate->quit();
  w.wait(1s);
  ASSERT_EQ(w.h.trace->count("log accessibility_relaunch launch_result=failed"), 1u) << w.h.trace->text();
  EXPECT_EQ(w.startsFrom(restart), std::vector<std::string>{}) << w.h.trace->text();
  EXPECT_FALSE(w.h.delegate->inputOwnershipLock()->isHeld());
  EXPECT_EQ(w.h.trace->count("alert restartFailed"), 0u);
}

}  // namespace
}  // namespace lq
