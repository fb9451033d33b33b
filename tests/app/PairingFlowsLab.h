#pragma once
// The helper's wireless side and pairing flows as the application delegate composes them, on
// loopback: the wireless composition root (runtime, lifecycle, session manager, coordinator)
// over an in-memory keychain (or the test's) and defaults, and the pairing flows wired to it with both pairing
// listeners. Every listener binds 127.0.0.1 only; DNS-SD is recorded, not sent. The alerts and
// the window come from the test (the Qt ones, or fakes). Built and used on the main queue the
// test gives; it reports the listeners' ports.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "app/HelperPairingFlows.h"
#include "devices/HelperWirelessProductAssembly.h"
#include "input/SafeInputEngine.h"
#include "platform/keychain/InMemoryKeychain.h"
#include "platform/net/Listener.h"
#include "platform/net/testing/RecordingServiceAdvertiser.h"

namespace lq::testing {

// The state of the record of the App with this certificate; nothing without one.
inline std::optional<TrustRecordState> trustStateOf(PeerTrustStoring& store, const Bytes& certificateDER) {
  auto id = ProductionTLSIdentityManager::canonicalPeerFingerprint(certificateDER).value();
  const auto records = store.records().value();
  for (const auto& record : records)
    if (record.peerID == id) return record.state;
  return std::nullopt;
}

// Polls `condition` on `mainQueue` (a queue of another thread) until it holds or the time-out.
inline bool eventuallyOn(SerialQueue& mainQueue, const std::function<bool()>& condition,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    bool holds = false;
    mainQueue.sync([&] { holds = condition(); });
    if (holds) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class PairingFlowsLab {
 public:
  struct Options {
    std::shared_ptr<ui::AlertPresenter> alerts;
    std::function<std::shared_ptr<ui::PairingWindowView>()> makeWindowView;
    std::shared_ptr<InputEventSink> sink;
    double pairingWindowSeconds = 120.0;
    bool wirelessEnabled = true;
    // The pairing-window listener cannot be made (as when its port or interface is refused).
    bool pairingListenerFails = false;
    // Where the cable-assisted listener's connections must come from (every route when empty).
    CablePairingRouteCheck::RouteVerifier cableRoute;
    std::optional<Uuid> verifiedCable;
    // Listeners bind 127.0.0.1 only (in a network namespace of the test's: every address).
    bool loopbackOnly = true;
    // Where the identity and the trust store are kept: in memory when empty.
    std::shared_ptr<Keychain> keychain;
    // The coordinator's clock (the system's when null); it must outlive the lab.
    const Clock* clock = nullptr;
  };

  // REQUIRES: on `mainQueue`.
  PairingFlowsLab(std::shared_ptr<SerialQueue> mainQueue, Options options)
      : mainQueue_(std::move(mainQueue)),
        loopbackOnly_(options.loopbackOnly),
        keychain_(options.keychain ? options.keychain : std::make_shared<InMemoryKeychain>()) {
    defaults_->setBool("wirelessEnabled", options.wirelessEnabled);
    engine_ = std::make_shared<SafeInputEngine>(options.sink, true, nullptr);

    HelperWirelessAssemblyEnvironment environment;
    environment.mainQueue = mainQueue_;
    environment.defaults = defaults_;
    environment.keychain = keychain_;
    environment.bundleIdentifier = "app.test";
    environment.runtime.advertiser = advertiser_;
    environment.runtime.makeListener = [this, fail = options.pairingListenerFails](net::ListenerConfiguration c) {
      const bool pairing = c.service && c.service->name == "Lumiquill Pairing";
      if (pairing && fail) return net::ListenerOrError(net::NetError::posix(EADDRNOTAVAIL));
      return listen(std::move(c), pairing ? pairingPort_ : inputPort_);
    };
    environment.runtime.bluetooth = std::make_shared<NoPeripheral>();
    environment.runtime.notificationCenter = &notifications_;
    environment.inputPermission = [] { return true; };
    environment.inputOwner = std::make_shared<HelperCurrentInputOwner>();
    environment.sessions.supportDiagnostics = std::make_shared<SupportDiagnostics>();
    environment.localDisplayName = [] { return std::optional<std::string>("E2E Mac"); };
    environment.networkChanges = [](std::function<void()>) { return std::shared_ptr<void>(); };
    environment.pairingWindowSeconds = options.pairingWindowSeconds;
    environment.clock = options.clock;
    product_ = HelperWirelessProductAssembly::makeProduct(
        engine_, [] { return std::uint64_t{0x721F}; }, nullptr, nullptr, nullptr, environment);
    auto& coordinator = *product_.coordinator;
    // No cable connector: every selection counts as applied at once.
    coordinator.onSelectedDeviceChanged = [](const std::optional<Bytes>&, std::function<void()> done) { done(); };

    HelperPairingFlowsEnvironment flows;
    flows.alerts = options.alerts;
    flows.makeWindowView = options.makeWindowView;
    flows.mainQueue = mainQueue_;
    flows.language = [] { return std::string("en"); };
    flows.localDisplayName = [] { return std::optional<std::string>("E2E Mac"); };
    flows.listeners.advertiser = advertiser_;
    flows.listeners.makeListener = [this](net::ListenerConfiguration c) {
      const bool recovery = c.service && c.service->type == NetworkWirelessRecoveryListener::kServiceType;
      return listen(std::move(c), recovery ? recoveryPort_ : cablePort_);
    };
    flows.cableRouteVerifier = options.cableRoute ? options.cableRoute : [](const net::Path&) { return true; };
    flows_ = HelperPairingFlows::make(std::move(flows));
    flows_->setRefreshWirelessMenu([this] { ++menuRefreshes_; });
    flows_->setCoordinator(product_.coordinator);
    flows_->configureCableAssistedPairingListener(product_.identityProvider, product_.coordinator,
                                                  options.verifiedCable);
    flows_->configureWirelessRecoveryListener(product_.identityProvider, product_.coordinator);
    (void)coordinator.snapshot();
  }

  // REQUIRES: on the main queue.
  ~PairingFlowsLab() {
    flows_->applicationWillTerminate();
    product_.coordinator->setWirelessEnabled(false);
    product_.manager->stopForCableReplacement();
  }

  HelperPairingFlows& flows() { return *flows_; }
  HelperWirelessSettingsCoordinator& coordinator() { return *product_.coordinator; }
  const HelperWirelessProduct& product() const { return product_; }
  PeerTrustStoring& trustStore() { return *product_.trustStore; }
  const std::shared_ptr<UserDefaults>& defaults() const { return defaults_; }
  Bytes helperFingerprint() {
    return ProductionTLSIdentityManager::canonicalPeerFingerprint(product_.identityProvider->loadIdentity().value())
        .value();
  }

  net::HostPort input() const { return {"127.0.0.1", inputPort_.load(), std::nullopt}; }
  net::HostPort pairing() const { return {"127.0.0.1", pairingPort_.load(), std::nullopt}; }
  net::HostPort cable() const { return {"127.0.0.1", cablePort_.load(), std::nullopt}; }
  net::HostPort recovery() const { return {"127.0.0.1", recoveryPort_.load(), std::nullopt}; }
  int menuRefreshes() const { return menuRefreshes_; }

 private:
  class NoPeripheral final : public BluetoothL2CAPPeripheralControlling {
   public:
    void start(std::uint16_t, Bytes) override {}
    void setPairingPort(std::optional<std::uint16_t>) override {}
    void stop() override {}
  };

  net::ListenerOrError listen(net::ListenerConfiguration configuration, std::atomic<std::uint16_t>& port) const {
    if (loopbackOnly_ && !configuration.parameters.requiredLocalEndpoint)
      configuration.parameters.requiredLocalEndpoint = net::HostPort{"127.0.0.1", 0, std::nullopt};
    auto made = net::Listener::make(std::move(configuration));
    if (auto* listener = std::get_if<std::shared_ptr<net::Listener>>(&made)) port = (*listener)->port().value_or(0);
    return made;
  }

  std::shared_ptr<SerialQueue> mainQueue_;
  const bool loopbackOnly_;
  std::shared_ptr<Keychain> keychain_;
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::makeInMemory();
  std::shared_ptr<net::testing::RecordingServiceAdvertiser> advertiser_ =
      std::make_shared<net::testing::RecordingServiceAdvertiser>();
  NotificationCenter notifications_;
  std::shared_ptr<SafeInputEngine> engine_;
  HelperWirelessProduct product_;
  std::shared_ptr<HelperPairingFlows> flows_;
  std::atomic<std::uint16_t> inputPort_{0}, pairingPort_{0}, cablePort_{0}, recoveryPort_{0};
  int menuRefreshes_ = 0;
};

}  // namespace lq::testing
