#pragma once
// The application shell's pairing flows: the three ways an App becomes trusted, each ending in
// one pairing session.
// - QR: the pair-new-device action opens the coordinator's pairing window and shows its QR
//   code (HelperPairingWindowController); the coordinator hands over each connection its
//   attempt budget admitted; the security code is compared in the window's sheet.
// - Cable-assisted: while a verified cable exists, the cable-assisted pairing listener hands
//   over the App on that cable; the code is compared in an alert with three buttons (only the
//   first allows); success turns wireless on.
// - Recovery: while some removed App could come back, the recovery listener hands over such an
//   App; the code is compared in an alert that names the device.
// In every alert and sheet Allow stays disabled until the App reports that it shows its code
// too. While the trust store cannot be read no ceremony begins (none could save its record):
// the pair action, a cable-assisted App and an App at the QR window are refused up front with
// an alert that names the store's file. A QR ceremony whose trust the store could not write (a
// full disk) leaves the window saying that the pairing could not be saved. Every connection a
// flow refuses is closed, and a
// listener's is reported to it by its identity, so the listener never keeps a refused
// connection as its active one.
//
// Threads: main queue only. Listener handlers and session callbacks arrive on their own queues
// and move to the main queue first; they hold the flows (and the coordinator) weakly.
//
// Owned by the application delegate for the life of the process (through shared_ptr). The
// delegate wires it once at launch, after the wireless composition:
//   flows->setRefreshWirelessMenu(...);
//   flows->setCoordinator(coordinator);   // installs the two pairing handlers on it
//   flows->configureCableAssistedPairingListener(identityProvider, coordinator, verifiedCable);
//   flows->configureWirelessRecoveryListener(identityProvider, coordinator);
// and forwards the menu actions, the verified-cable events, the language change, sleep and
// termination. Whether the recovery listener runs is the wireless menu's rule (it starts and
// stops it through the three recovery-listener operations below as recoverable Apps come and
// go); after a recovery ceremony the flows start it again themselves while recoverable Apps
// remain. A recovery the user has approved is not the rule's to end: its App stops being
// recoverable the moment its record is prepared, so the rule's cancel leaves it running and its
// stop waits for the ceremony's end.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "devices/HelperWirelessSettingsCoordinator.h"
#include "pairing/CablePairingRouteCheck.h"
#include "pairing/HelperCablePairingListenerLifecycle.h"
#include "pairing/HelperPairingWindowController.h"
#include "pairing/HelperPairingWireSession.h"
#include "pairing/NetworkCableAssistedPairingListener.h"
#include "pairing/NetworkWirelessRecoveryListener.h"
#include "pairing/PairingQRCode.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"
#include "platform/Uuid.h"
#include "platform/ui/Alert.h"
#include "platform/ui/PairingWindow.h"
#include "wireless/ManagedWirelessTLSIdentityProvider.h"

namespace lq {

namespace crypto {
class SecureRandom;
}

// The flows' collaborators. `alerts` and `makeWindowView` are required; empty members take
// the helper's defaults; tests replace them.
struct HelperPairingFlowsEnvironment {
  std::shared_ptr<ui::AlertPresenter> alerts;                              // the cable and recovery alerts
  std::function<std::shared_ptr<ui::PairingWindowView>()> makeWindowView;  // a new, hidden QR window
  std::shared_ptr<SerialQueue> mainQueue;                                  // MainQueue::shared()
  const Clock* clock = nullptr;                                            // the system clock
  crypto::SecureRandom* random = nullptr;                                  // the system's (the QR nonce)
  std::function<std::string()> language;  // the interface language (HelperLocalization::currentLanguage)
  // The computer's name told to Apps (HelperWirelessProductAssembly::localDisplayName).
  std::function<std::optional<std::string>()> localDisplayName;
  // Where each session runs: by default a queue of its own and the system clock.
  std::function<PairingSessionEnvironment()> sessionEnvironment;
  PairingSessionTimeouts sessionTimeouts;
  // The listeners' queues ("Lumiquill.CablePairing.Listener", "Lumiquill.Recovery.Listener").
  std::function<std::shared_ptr<SerialQueue>(std::string label)> makeQueue;  // makeSerialQueue
  PairingListenerEnvironment listeners;                                      // the platform's
  CablePairingRouteCheck::RouteVerifier cableRouteVerifier;                  // CablePairingRouteCheck::systemVerifier()
};

class HelperPairingFlows : public std::enable_shared_from_this<HelperPairingFlows> {
 public:
  using Coordinator = HelperWirelessSettingsCoordinator;
  using Environment = HelperPairingFlowsEnvironment;

  static constexpr std::size_t kNonceLength = PairingQRCode::kNonceLength;

  static std::shared_ptr<HelperPairingFlows> make(Environment environment);
  HelperPairingFlows(const HelperPairingFlows&) = delete;
  HelperPairingFlows& operator=(const HelperPairingFlows&) = delete;

  // MARK: Wiring at launch (main queue)

  // What the flows call after each change the menu shows (the wireless menu's refresh).
  void setRefreshWirelessMenu(std::function<void()> refresh);
  // The coordinator, held weakly; installs its onPairingWindowClosed and onPairingConnection.
  void setCoordinator(const std::shared_ptr<Coordinator>& coordinator);
  // Makes the cable-assisted listener and its lifecycle; a verified cable already known starts
  // the listener at once.
  void configureCableAssistedPairingListener(std::shared_ptr<WirelessTLSIdentityProviding> identityProvider,
                                             const std::shared_ptr<Coordinator>& wireless,
                                             std::optional<Uuid> verifiedCableGeneration = std::nullopt);
  // Makes the recovery listener (its look-up asks the coordinator); the wireless menu starts it.
  void configureWirelessRecoveryListener(std::shared_ptr<WirelessTLSIdentityProviding> identityProvider,
                                         const std::shared_ptr<Coordinator>& wireless);

  // MARK: Menu actions

  // Opens the coordinator's pairing window and shows its QR code; nothing while wireless is
  // off. A window already open comes to the front instead. An unreadable trust store opens no
  // window but the pairing-unavailable alert.
  void pairWirelessDevice();
  // Closes the pairing window and cancels its ceremonies.
  void cancelWirelessPairing();

  // MARK: Events the shell forwards

  void verifiedCableDidConnect(const Uuid& generation);
  void verifiedCableDidDisconnect(const Uuid& generation);
  // The recovery listener, for the wireless menu's rule: start (nothing while it listens),
  // stop, and cancel the recovery ceremony in progress. Nothing before it is configured. Once
  // the user has approved the ceremony, cancel does nothing and stop waits for its end.
  void startWirelessRecoveryListener();
  void stopWirelessRecoveryListener();
  void cancelWirelessRecoverySession();
  // The interface language changed: the open pairing window reads its texts again.
  void refreshLocalization();
  // The computer goes to sleep: the cable-assisted listener stops (cancelling its ceremony).
  void systemWillSleep();
  // Every ceremony is cancelled, both listeners stop and are dropped, the pairing window closes.
  void applicationWillTerminate();

  // MARK: State (main queue; the menu and tests read it)

  bool isPairingWindowShown() const { return windowController_ != nullptr; }
  const std::optional<PairingQRCode>& pairingPayload() const { return pairingPayload_; }
  const std::shared_ptr<HelperPairingWindowController>& pairingWindowController() const { return windowController_; }
  std::size_t qrSessionCount() const { return qrSessions_.size(); }
  bool hasCablePairingSession() const { return cableSession_ != nullptr; }
  bool hasWirelessRecoverySession() const { return recoverySession_ != nullptr; }
  // The alert that refused a pairing because the trust store cannot be read, while it is open.
  bool isPairingUnavailableAlertOpen() const { return unavailableAlert_ && unavailableAlert_->isOpen(); }
  // The running recovery ceremony has the user's approval.
  bool wirelessRecoveryApproved() const { return recoverySession_ && recoveryApproved_; }
  const std::shared_ptr<NetworkCableAssistedPairingListener>& cablePairingListener() const { return cableListener_; }
  const std::shared_ptr<HelperCablePairingListenerLifecycle>& cablePairingListenerLifecycle() const {
    return cableLifecycle_;
  }
  const std::shared_ptr<NetworkWirelessRecoveryListener>& wirelessRecoveryListener() const { return recoveryListener_; }

 private:
  struct Private {};

 public:
  HelperPairingFlows(Private, Environment environment);

 private:
  using SessionPointer = std::shared_ptr<HelperPairingWireSession>;
  // A session as its callbacks name it (compared with the flows' members, never kept alive).
  using SessionIdentity = std::weak_ptr<HelperPairingWireSession>;
  static bool isSession(const SessionIdentity& identity, const SessionPointer& session) {
    return session && !identity.owner_before(session) && !session.owner_before(identity);
  }
  struct ApprovalAlert;

  // Runs `work` on the main queue while the flows live.
  void onMain(std::function<void(HelperPairingFlows&)> work);
  void refreshMenu();
  std::shared_ptr<SerialQueue> makeQueue(const char* label) const;
  std::string language() const { return language_(); }
  // True, after showing why (one alert at a time), when the trust store cannot be read.
  bool refusesPairing(Coordinator& coordinator);

  // QR.
  void windowCancelled(std::uint64_t window);
  void pairingWindowDidClose();
  void qrConnection(std::shared_ptr<PairingTLSChannel> connection, const HelperPairingWindow& window);
  void qrCompleted(const Uuid& attemptID, bool paired);
  void cancelQRSessions();
  // Forgets the window's controller, view and payload; closes the view when asked. The
  // controller goes only after the current call (it may be the caller).
  void forgetWindow(bool closeView);

  // Cable-assisted and recovery.
  void cableConnection(std::shared_ptr<NetworkPairingTLSConnection> connection, const PairingQRCode& bootstrap,
                       PairingListenerConnectionID id, const std::weak_ptr<Coordinator>& wireless);
  void cableCompleted(const SessionIdentity& session, PairingListenerConnectionID id, bool paired,
                      const std::weak_ptr<Coordinator>& wireless);
  void recoveryConnection(std::shared_ptr<NetworkPairingTLSConnection> connection, const PairingQRCode& bootstrap,
                          PairingListenerConnectionID id, const std::weak_ptr<Coordinator>& wireless);
  void recoveryCompleted(const SessionIdentity& session, PairingListenerConnectionID id, bool success);
  // Shows `alert` with Allow (its first button) enabled only once the App shows its code.
  void showApprovalAlert(const std::shared_ptr<ApprovalAlert>& slot, ui::Alert alert,
                         const std::function<void()>& onDisplayed, std::function<void(bool)> decision);

  // A session for `connection` whose callbacks move to the main queue first. `approval` shows
  // the code (then the session's onDisplayed and decision), `completion` reports its end; both
  // get the session they come from.
  using Approval = std::function<void(HelperPairingFlows&, SessionIdentity, std::string code,
                                      std::function<void()> onDisplayed, std::function<void(bool)> decision)>;
  SessionPointer makeSession(std::shared_ptr<PairingTLSChannel> connection, const PairingQRCode& bootstrap,
                             PairingBootstrap expected, HelperPairingWireSession::WriterFactory writerFactory,
                             const std::weak_ptr<Coordinator>& wireless, Approval approval,
                             std::function<void(HelperPairingFlows&)> enableApproval,
                             std::function<void(HelperPairingFlows&, PairingDiagnosticEvent)> diagnostic,
                             std::function<void(HelperPairingFlows&, SessionIdentity, bool paired)> completion,
                             std::function<void(HelperPairingFlows&, const TrustStoreError&)> trustWriteFailed = {});

  const Environment environment_;
  const std::shared_ptr<ui::AlertPresenter> alerts_;
  const std::shared_ptr<SerialQueue> mainQueue_;
  const Clock* const clock_;
  crypto::SecureRandom* const random_;
  const std::function<std::string()> language_;
  const std::function<std::optional<std::string>()> localDisplayName_;

  std::function<void()> refreshWirelessMenu_;
  std::weak_ptr<Coordinator> coordinator_;

  // QR.
  std::shared_ptr<HelperPairingWindowController> windowController_;
  std::shared_ptr<ui::PairingWindowView> windowView_;
  std::optional<PairingQRCode> pairingPayload_;
  std::uint64_t windowCount_ = 0;
  std::uint64_t currentWindow_ = 0;  // 0: none
  std::map<Uuid, SessionPointer> qrSessions_;

  // Cable-assisted.
  std::shared_ptr<NetworkCableAssistedPairingListener> cableListener_;
  std::shared_ptr<HelperCablePairingListenerLifecycle> cableLifecycle_;
  SessionPointer cableSession_;

  std::shared_ptr<ui::AlertHandle> unavailableAlert_;

  // Recovery.
  std::shared_ptr<NetworkWirelessRecoveryListener> recoveryListener_;
  std::weak_ptr<Coordinator> recoveryCoordinator_;
  SessionPointer recoverySession_;
  bool recoveryApproved_ = false;             // the user allowed recoverySession_
  bool recoveryListenerStopPending_ = false;  // a stop waits for the approved ceremony's end
};

}  // namespace lq
