#pragma once
// The composition root of the wireless side: builds every long-lived wireless object (the
// network runtime, the service lifecycle, the protocol session manager, the settings
// coordinator and its stores), wires all their callbacks and returns the coordinator. The
// application shell calls make() once at launch on the main queue, keeps the coordinator for
// the life of the process and then sets the coordinator's user-interface callbacks itself.
//
// Before anything can start a ceremony, make() rolls back the ceremonies that ended with an
// earlier process (PeerTrustStoring::tombstonePreparedRecords). Nothing it builds is started:
// the coordinator starts the service through the lifecycle when its rule allows.
//
// Ownership: the shell owns the coordinator; the coordinator owns the lifecycle (which owns the
// runtime) and, through its acceptor and preparers, the session manager. Every callback that
// reaches the coordinator holds it weakly and does nothing (or answers no lease, or false) once
// it is gone.
//
// Waits: the runtime's lease request runs on the listener queue and waits for the main queue
// (MainQueue::sync; directly when already on it); a wait the stopped main loop releases answers
// no lease. The pairing-window test reads the window the coordinator publishes and never waits;
// it answers false once the coordinator is gone. The connection hand-offs reach the main queue
// asynchronously.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "devices/HelperWirelessServiceLifecycle.h"
#include "devices/HelperWirelessSettingsCoordinator.h"
#include "identity/TrustStore.h"
#include "input/HelperCurrentInputOwner.h"
#include "input/MacInputSession.h"
#include "input/SafeInputEngine.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"
#include "platform/UserDefaults.h"
#include "platform/keychain/Keychain.h"
#include "wireless/HelperWirelessNetworkRuntime.h"
#include "wireless/HelperWirelessProtocolSession.h"
#include "wireless/ManagedWirelessTLSIdentityProvider.h"
#include "wireless/WirelessRuntimeDiagnosticEvent.h"

namespace lq {

// The assembly's collaborators with the helper's defaults (empty members take them); tests
// replace them.
struct HelperWirelessAssemblyEnvironment {
  std::shared_ptr<SerialQueue> mainQueue;  // MainQueue::shared()
  // The standard user defaults: the wireless switch, the selection, peer names, the Labs switch.
  std::shared_ptr<UserDefaults> defaults;       // UserDefaults::standard()
  std::shared_ptr<Keychain> keychain;           // Keychain::standard()
  std::optional<std::string> bundleIdentifier;  // the helper's, fixed at build time
  std::shared_ptr<SerialQueue> listenerQueue;   // a new "Lumiquill.Wireless.Listener"
  HelperWirelessRuntimeEnvironment runtime;     // the runtime's platform defaults
  SerialQueue::Delay authenticationTimeout = HelperWirelessNetworkRuntime::defaultAuthenticationTimeout;
  // Whether input may be posted now; the shell passes its poster's permission check.
  MacInputSession::InputPermissionProvider inputPermission;                 // the session manager's own default
  std::shared_ptr<HelperCurrentInputOwner> inputOwner;                      // HelperCurrentInputOwner::shared()
  HelperWirelessProtocolSession::Environment sessions;                      // the sessions' platform defaults
  HelperWirelessNetworkRuntime::LocalDisplayNameProvider localDisplayName;  // localDisplayName()
  // Network changes let a failed service be tried again.
  HelperWirelessServiceLifecycle::NetworkChangeSource networkChanges;  // rtnetlink (net::observeNetworkChanges)
  const Clock* clock = nullptr;                                        // the system clock
  double pairingWindowSeconds = 120.0;                                 // how long a pairing window stays open
};

// What make() builds, for the shell (which keeps only the coordinator) and for tests.
struct HelperWirelessProduct {
  std::shared_ptr<HelperWirelessSettingsCoordinator> coordinator;
  std::shared_ptr<PeerTrustStoring> trustStore;
  std::shared_ptr<WirelessTLSIdentityProviding> identityProvider;
  std::shared_ptr<HelperWirelessServiceLifecycle> lifecycle;
  std::shared_ptr<HelperWirelessNetworkRuntime> runtime;
  std::shared_ptr<HelperWirelessProtocolSessionManager> manager;
};

class HelperWirelessProductAssembly {
 public:
  HelperWirelessProductAssembly() = delete;

  using DiagnosticHandler = std::function<void(const WirelessRuntimeDiagnosticEvent&)>;
  using Environment = HelperWirelessAssemblyEnvironment;

  // Builds and wires the wireless side; the coordinator. `identityProvider` and `trustStore`
  // may be null: then makeIdentityProvider() and a store over the Keychain item the shell uses
  // (bundle identifier + ".peers", "paired-peers-v1"). Cannot fail. REQUIRES: the main queue.
  static std::shared_ptr<HelperWirelessSettingsCoordinator> make(
      std::shared_ptr<SafeInputEngine> inputEngine, std::function<std::uint64_t()> supportedCapabilitiesProvider,
      std::shared_ptr<WirelessTLSIdentityProviding> identityProvider, std::shared_ptr<PeerTrustStoring> trustStore,
      DiagnosticHandler diagnostic, Environment environment = {});
  // The same, keeping every part.
  static HelperWirelessProduct makeProduct(std::shared_ptr<SafeInputEngine> inputEngine,
                                           std::function<std::uint64_t()> supportedCapabilitiesProvider,
                                           std::shared_ptr<WirelessTLSIdentityProviding> identityProvider,
                                           std::shared_ptr<PeerTrustStoring> trustStore, DiagnosticHandler diagnostic,
                                           Environment environment = {});

  // The helper's TLS identity provider: key (application tag bundle identifier +
  // ".tls-key-v1", creation always allowed), certificate (bundle identifier + ".identity",
  // "local-tls-certificate-v1"), self-signed on the current date, role macServer. Touches the
  // Keychain only when the identity is first loaded. Any thread.
  static std::shared_ptr<WirelessTLSIdentityProviding> makeIdentityProvider(
      std::shared_ptr<Keychain> keychain = nullptr, std::optional<std::string> bundleIdentifier = std::nullopt);
  // The shell's own trust store, over the same Keychain item as make()'s default.
  static std::shared_ptr<PeerTrustStoring> makeTrustStore(std::shared_ptr<Keychain> keychain = nullptr,
                                                          std::optional<std::string> bundleIdentifier = std::nullopt);

  // The computer's name as the helper tells it to Apps, in every hello and pairing ceremony:
  // the name a person gave the computer (PRETTY_HOSTNAME), or, without a usable one, the host
  // name; each only when it passes the display-name rule. Any thread; read on each call.
  static std::optional<std::string> localDisplayName();
  // The same rule over given names (for tests).
  static std::optional<std::string> localDisplayName(const std::optional<std::string>& prettyHostName,
                                                     const std::optional<std::string>& hostName);
};

}  // namespace lq
