#include "app/HelperComposition.h"

#include <system_error>

#include "app/HelperPairingFlowsAdapter.h"
#include "app/HelperWirelessMenuAdapter.h"
#include "devices/HelperWirelessProductAssembly.h"
#include "directlink/HelperNetworkDirectLinkConnector.h"
#include "identity/KeychainAdapters.h"
#include "identity/TrustStore.h"
#include "input/HelperCurrentInputOwner.h"
#include "platform/MainQueue.h"
#include "platform/dbus/LogindSleepObserver.h"
#include "platform/events/X11EventSystem.h"
#include "platform/workspace/LinuxWorkspace.h"

namespace lq {
namespace {

// The one trust store, as the wireless side is given it after the launch has rolled back the
// ceremonies of earlier processes: everything goes to the store, except that a second roll-back
// in the same launch finds nothing to do without reading it again.
class LaunchRolledBackTrustStore final : public PeerTrustStoring {
 public:
  explicit LaunchRolledBackTrustStore(std::shared_ptr<PeerTrustStoring> store) : store_(std::move(store)) {}
  Result<std::vector<TrustRecord>, TrustStoreError> records() override { return store_->records(); }
  Result<TrustRecord, TrustStoreError> trustedRecord(ByteView peerID) override { return store_->trustedRecord(peerID); }
  Result<void, TrustStoreError> revoke(ByteView peerID) override { return store_->revoke(peerID); }
  Result<void, TrustStoreError> prepareForNewCeremony(const TrustRecord& record) override {
    return store_->prepareForNewCeremony(record);
  }
  Result<void, TrustStoreError> activatePrepared(ByteView peerID) override { return store_->activatePrepared(peerID); }
  Result<void, TrustStoreError> tombstone(ByteView peerID) override { return store_->tombstone(peerID); }
  Result<void, TrustStoreError> tombstoneCeremony(ByteView peerID, ByteView ceremonyID) override {
    return store_->tombstoneCeremony(peerID, ceremonyID);
  }
  Result<std::size_t, TrustStoreError> tombstonePreparedRecords() override { return std::size_t{0}; }
  std::optional<std::string> location() const override { return store_->location(); }

 private:
  std::shared_ptr<PeerTrustStoring> store_;
};

}  // namespace

AppDelegateEnvironment makeProductionEnvironment() {
  AppDelegateEnvironment env;
  std::error_code error;
  env.bundlePath = std::filesystem::canonical("/proc/self/exe", error).string();

  env.openEventSystem = [] {
    // After the Qt application exists, on its own connection to the display.
    auto x11 = events::X11EventSystem::open();
    return HelperEventSystem{x11, x11, x11, [x11] {
                               x11->refreshConnection();
                               return x11->hasPostEventAccess();
                             }};
  };
  env.preferences = std::make_shared<workspace::LinuxPreferencesReader>();
  env.accessibility = std::make_shared<workspace::LinuxAccessibility>();

  env.makeTransportConnector = [](std::shared_ptr<SafeInputEngine> engine,
                                  std::shared_ptr<RuntimeInputHealthMonitor> monitor,
                                  HelperTransportConnectorCallbacks callbacks, std::function<bool()> inputPermission) {
    HelperDirectLinkConnectorEnvironment environment;
    environment.inputPermission = std::move(inputPermission);
    return std::static_pointer_cast<HelperTransportConnector>(HelperNetworkDirectLinkConnector::make(
        std::move(engine), HelperCableInputHealthReporting::forMonitor(std::move(monitor)),
        HelperCurrentInputOwner::shared(), std::move(callbacks), std::move(environment)));
  };
  env.makeTrustStore = [](const std::string& bundleIdentifier) -> std::shared_ptr<PeerTrustStoring> {
    return HelperWirelessProductAssembly::makeTrustStore(nullptr, bundleIdentifier);
  };

  env.wireless.makeIdentityProvider = [] { return HelperWirelessProductAssembly::makeIdentityProvider(); };
  env.wireless.make = [](std::shared_ptr<SafeInputEngine> engine, std::function<std::uint64_t()> capabilities,
                         std::shared_ptr<WirelessTLSIdentityProviding> identityProvider,
                         std::shared_ptr<PeerTrustStoring> trustStore,
                         HelperWirelessAssemblyPart::DiagnosticCallback diagnostic,
                         std::function<bool()> inputPermission) {
    HelperWirelessAssemblyEnvironment environment;
    environment.inputPermission = std::move(inputPermission);
    // The delegate rolled back unfinished ceremonies once at launch, before this: the
    // assembly's own roll-back meets the store as already done.
    return HelperWirelessProductAssembly::make(std::move(engine), std::move(capabilities), std::move(identityProvider),
                                               std::make_shared<LaunchRolledBackTrustStore>(std::move(trustStore)),
                                               std::move(diagnostic), std::move(environment));
  };
  env.makePairingFlows = [](const std::shared_ptr<AppDelegate>& delegate) -> std::shared_ptr<HelperPairingFlowsPart> {
    HelperPairingFlowsEnvironment environment;
    environment.alerts = delegate->environment().alerts;
    environment.mainQueue = delegate->environment().mainQueue;
    environment.makeWindowView = delegate->environment().makePairingWindowView;
    if (!environment.alerts || !environment.makeWindowView) return nullptr;
    return std::make_shared<HelperPairingFlowsAdapter>(delegate, HelperPairingFlows::make(std::move(environment)));
  };
  env.makeWirelessMenu = [](const std::shared_ptr<AppDelegate>& delegate) -> std::shared_ptr<HelperWirelessMenuPart> {
    return std::make_shared<HelperWirelessMenuAdapter>(delegate);
  };

  env.processLauncher = std::make_shared<SystemProcessLauncher>();
  env.observeSleep = [](std::function<void()> willSleep) -> std::shared_ptr<SleepObserving> {
    return dbus::LogindSleepObserver::start(MainQueue::shared(), std::move(willSleep));
  };
  return env;
}

}  // namespace lq
