#include "app/HelperComposition.h"

#include <system_error>

#include "app/HelperWirelessMenuAdapter.h"
#include "directlink/HelperNetworkDirectLinkConnector.h"
#include "identity/KeychainAdapters.h"
#include "identity/TrustStore.h"
#include "input/HelperCurrentInputOwner.h"
#include "platform/MainQueue.h"
#include "platform/dbus/LogindSleepObserver.h"
#include "platform/events/X11EventSystem.h"
#include "platform/workspace/LinuxWorkspace.h"

namespace lq {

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
    return std::make_shared<PeerTrustStore>(
        std::make_shared<KeychainTrustBlobStorage>(bundleIdentifier + ".peers", "paired-peers-v1"));
  };

  // SEAM(wireless composition root): HelperWirelessProductAssembly's makeIdentityProvider() and
  // make(...) go here once they are on main; until then the helper runs without the wireless side.
  // SEAM(pairing flows): env.makePairingFlows over HelperPairingFlows.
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
