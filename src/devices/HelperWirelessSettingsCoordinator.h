#pragma once
// The main-thread owner of everything the user decides about the wireless side: whether the
// wireless service runs, the pairing window, which device is the selected input device, which
// authenticated wireless connection may drive input (the others wait as standby), and the
// handover leases that move a running session between wireless links.
//
// Threads: every operation runs on the main queue (asserted), except recoverableRecord(), which
// reads only the trust store and may run on any thread. Transport queues reach the coordinator
// through posted calls or, for the lease and the cable callbacks, by waiting for the main queue
// (MainQueue::sync). The listeners' pairing-window test reads the published window and never
// waits. Callbacks are called synchronously and may re-enter the coordinator; there are no
// locks, and no map is iterated while anything is called out. Delayed and asynchronous work
// (the window's expiry, the grace expiry, the hand-off completion, termination and path
// reports, leases) holds the coordinator weakly and is checked against the counter or the
// stream it was made for.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "devices/HelperDeviceSelectionSuggestion.h"
#include "devices/HelperLogicalDevice.h"
#include "devices/HelperWirelessLifecycle.h"
#include "devices/HelperWirelessPeer.h"
#include "devices/HelperWirelessPeerNameStoring.h"
#include "devices/HelperWirelessPreference.h"
#include "devices/HelperWirelessSnapshot.h"
#include "identity/IdentityError.h"
#include "identity/TrustStore.h"
#include "pairing/PairingAttemptBudget.h"
#include "pairing/PairingTrustWriter.h"
#include "platform/Bytes.h"
#include "platform/Clock.h"
#include "platform/Date.h"
#include "platform/Generation.h"
#include "platform/Result.h"
#include "platform/SerialQueue.h"
#include "platform/UserDefaults.h"
#include "platform/Uuid.h"
#include "wireless/AuthenticatedOrderedByteStream.h"
#include "wireless/CurrentTransportKind.h"
#include "wireless/NetworkPairingTLSConnection.h"
#include "wireless/PublishedPairingWindow.h"
#include "wireless/WirelessRuntimeDiagnosticEvent.h"

namespace lq {

// Why setLocalAlias refused a note that is not blank: it breaks the display-name rule (longer
// than 96 UTF-8 bytes, a control or format character, not UTF-8). The stored note is kept.
enum class HelperLocalAliasError { invalidDisplayName };
using HelperSetLocalAliasError = std::variant<TrustStoreError, HelperLocalAliasError>;

class HelperWirelessSettingsCoordinator final : public std::enable_shared_from_this<HelperWirelessSettingsCoordinator> {
 public:
  // The acceptor's answer; everything but awaitingProtocol counts as a refusal.
  enum class AuthenticatedConnectionAdmission { rejected, awaitingProtocol, standby };

  using Callback = std::function<void()>;
  using PairingConnectionHandler = std::function<void(std::shared_ptr<PairingTLSChannel>, HelperPairingWindow)>;
  using SuggestionHandler = std::function<void(HelperDeviceSelectionSuggestion)>;
  using DiagnosticHandler = std::function<void(const WirelessRuntimeDiagnosticEvent&)>;
  using ConnectionAcceptor = std::function<AuthenticatedConnectionAdmission(AuthenticatedWirelessConnection)>;
  using SelectionInputPreparer = std::function<void(const std::optional<Bytes>&)>;
  // Receives the new selection and a completion to call once the cable side has applied it
  // (on the main queue; from elsewhere it is posted there).
  using SelectedDeviceChangeHandler = std::function<void(const std::optional<Bytes>&, Callback completion)>;
  using LocalIdentityFingerprintProvider = std::function<Result<Bytes, IdentityError>()>;
  // Runs `work` on the main queue after `seconds`.
  using SelectionGraceScheduler = std::function<void(double seconds, Callback work)>;
  // A granted handover lease: true while the handover may still be committed. Callable from any
  // thread; off the main queue it waits for it (false when the main loop has stopped).
  using HandoverLease = std::function<bool()>;

  static constexpr std::string_view defaultSelectedDeviceKey = "selectedInputDeviceIdentityID";
  static constexpr std::string_view displayNameKeySuffix = ".displayName";
  static constexpr double defaultPairingWindowDuration = 120.0;
  static constexpr double manualSelectionGraceSeconds = 18.0;
  static constexpr std::string_view defaultCableDisplayName = "iPhone or iPad";

  // Builds the coordinator (nothing started; the first snapshot applies the service rule),
  // loads the persisted selection and installs its two handlers on the lifecycle. `now`
  // defaults to `clock`'s date (Clock::system()), the grace scheduler to a delayed work item on
  // `mainQueue` (MainQueue::shared()), which also runs the window's expiry. `now` is also called
  // by readers of the published pairing window, on any thread. Main queue.
  static std::shared_ptr<HelperWirelessSettingsCoordinator> make(
      std::shared_ptr<HelperWirelessPreference> preference, std::shared_ptr<HelperWirelessLifecycle> lifecycle,
      std::shared_ptr<PeerTrustStoring> trustStore, std::shared_ptr<HelperWirelessPeerNameStoring> peerNameStore,
      LocalIdentityFingerprintProvider localIdentityFingerprintProvider,
      std::shared_ptr<UserDefaults> selectedDeviceDefaults, std::string selectedDeviceKey, double pairingWindowDuration,
      std::function<Date()> now = nullptr, SelectionGraceScheduler scheduleSelectionGraceExpiry = nullptr,
      std::shared_ptr<SerialQueue> mainQueue = nullptr, const Clock* clock = nullptr);
  HelperWirelessSettingsCoordinator(const HelperWirelessSettingsCoordinator&) = delete;
  HelperWirelessSettingsCoordinator& operator=(const HelperWirelessSettingsCoordinator&) = delete;

  // Callbacks, all optional (a missing one is skipped), set on the main queue and called there.
  PairingConnectionHandler onPairingConnection;   // a pairing connection was admitted into the window
  Callback onPairingWindowClosed;                 // an open window ended, for whatever reason
  Callback onChanged;                             // what the menu shows changed: take a new snapshot
  SuggestionHandler onDeviceSelectionSuggestion;  // a switch suggestion became pending
  DiagnosticHandler onDiagnostic;
  ConnectionAcceptor authenticatedConnectionAcceptor;  // hands the selected App's connection to the sessions
  Callback authenticatedCableOwnershipPreparer;        // stops the wireless protocol session, waiting for it
  SelectionInputPreparer selectionInputPreparer;       // only the session of this identity may keep running
  SelectedDeviceChangeHandler onSelectedDeviceChanged;

  // MARK: State, wireless on/off and the pairing window

  // The read model; also expires an overdue window and re-applies the service rule. Re-entrant.
  HelperWirelessSnapshot snapshot();
  void setWirelessEnabled(bool enabled);
  // Closes the window, cancels every counted stream and stops the service; the next snapshot
  // starts it again when the rule allows, unless service starts are held.
  void stopForApplicationUpdate();
  // The process has begun to stop, or hands over to a new instance of itself: from now on
  // nothing starts the wireless service or opens a pairing window, and no App counts as
  // recoverable (so the recovery listener is not started either), until allowServiceStarts().
  // A service that runs keeps running until it is stopped; snapshots still read and may stop it.
  void holdServiceStarts();
  // The handover failed and this process goes on: the hold ends, and the next snapshot applies
  // the service rule again.
  void allowServiceStarts();
  bool serviceStartsHeld() const { return serviceStartsHeld_; }
  // None while wireless is off or service starts are held.
  std::optional<HelperPairingWindow> beginPairingWindow();
  void cancelPairingWindow();
  void finishPairingAttempt(bool succeeded);
  void expirePairingWindowIfNeeded();
  std::optional<Bytes> localIdentityFingerprint();
  // The revoked or tombstoned App record with exactly this identifier and certificate. Any
  // thread: reads only the trust store.
  std::optional<TrustRecord> recoverableRecord(ByteView peerID, ByteView credential) const;
  // Whether the recovery listener should run: a removed App could come back, wireless is on
  // and service starts are not held.
  bool hasRecoverablePeers() const;
  // Reads the trust store now: none when it reads, its fault (with its file) otherwise. The
  // pairing flows ask before a ceremony can begin, since none could be saved.
  std::optional<HelperTrustStoreFault> trustStoreFault();
  // The pairing window for the listeners: open with its end while a window is open and wireless
  // is on, else closed; published on every change of either. Read from any thread.
  std::shared_ptr<const PublishedPairingWindow> publishedPairingWindow() const { return publishedPairingWindow_; }

  // The service failed on its own (reported by the lifecycle): the failure's text until the
  // service is started again. The service is not tried again before the next user toggle or
  // networkConfigurationDidChange(), so a listener that fails at once cannot loop.
  const std::optional<std::string>& serviceFailure() const { return serviceFailure_; }
  // The network changed: a failed service may be tried again.
  void networkConfigurationDidChange();

  // MARK: Selection, cable candidates and suggestions

  bool selectDevice(ByteView deviceIdentityID);
  void cableDidConnect(const Uuid& connectionID, const std::string& displayName);
  bool cableIdentityDidAuthenticate(const Uuid& connectionID, ByteView deviceIdentityID,
                                    const std::string& displayName);
  void cableDidDisconnect(const Uuid& connectionID);
  // Returns once the wireless protocol session has stopped and released input; cancels every
  // wireless stream the coordinator counts.
  void prepareForAuthenticatedCableOwnership();
  Result<void, TrustStoreError> removeWirelessPeer(ByteView peerID);
  bool selectionSuggestionIsStillValid(const HelperDeviceSelectionSuggestion& suggestion);
  bool selectionSuggestionPromptDidPresent(const HelperDeviceSelectionSuggestion& suggestion);
  void selectionSuggestionPromptDidFinish(const HelperDeviceSelectionSuggestion& suggestion, bool switchSelected);
  void selectionSuggestionPromptWasInvalidated(const HelperDeviceSelectionSuggestion& suggestion);
  // Switches to the suggested device when the switch still holds: for a wireless suggestion the
  // proposed App must still have a live path. Logs the switch or the reason it was refused.
  bool acceptDeviceSelectionSuggestion(const HelperDeviceSelectionSuggestion& suggestion);
  // A wireless suggestion whose proposed App has lost every path: its prompt, when on screen, is
  // to be closed (and the suggestion invalidated). Always false for a cable suggestion, which
  // is refused on acceptance once its cable has gone.
  bool selectionSuggestionDeviceHasLeft(const HelperDeviceSelectionSuggestion& suggestion) const;
  HelperWirelessPeer::Status wirelessStatus(ByteView peerID) const;

  // MARK: Admission and handover leases

  void authenticatedConnectionDidOpen(AuthenticatedWirelessConnection connection);
  void authenticatedConnectionDidBecomeActive(ByteView peerID,
                                              const std::shared_ptr<AuthenticatedOrderedByteStream>& stream);
  void authenticatedConnectionDidClose(ByteView peerID, const std::shared_ptr<AuthenticatedOrderedByteStream>& stream);
  // Empty: no lease.
  HandoverLease handoverLease(ByteView peerID, CurrentTransportKind kind);
  void acceptPairingConnection(std::shared_ptr<PairingTLSChannel> connection);
  // The writer for an App credential (certificate DER); the fingerprint error otherwise.
  Result<std::shared_ptr<PairingTrustStoreWriter>, TLSIdentityError> pairingTrustWriter(ByteView peerCredential);
  bool peerUsesBluetooth(ByteView peerID) const;
  bool peerUsesAWDL(ByteView peerID) const;

  // MARK: Names

  // A note that normalizes to a name is stored; none or a blank note removes the stored one;
  // any other note is refused (HelperLocalAliasError) and the stored one kept.
  Result<void, HelperSetLocalAliasError> setLocalAlias(const std::optional<std::string>& alias, ByteView peerID);
  void pairingDisplayNameDidAuthenticate(ByteView peerID, const std::string& displayName);

  // MARK: Inspection (tests, diagnostics). Main queue.

  bool lifecycleStarted() const { return lifecycleStarted_; }
  const std::optional<Bytes>& selectedDeviceIdentityID() const { return selectedDeviceIdentityID_; }
  const std::optional<std::string>& rememberedSelectedDeviceReference() const {
    return rememberedSelectedDeviceReference_;
  }
  std::uint64_t selectionChangeGeneration() const { return selectionChangeGeneration_.value(); }
  std::uint64_t selectionSuggestionEpisodeGeneration() const { return selectionSuggestionEpisodeGeneration_.value(); }
  bool selectionAwaitingTransport() const { return selectionAwaitingTransport_; }
  const std::optional<HelperDeviceSelectionSuggestion>& pendingSelectionSuggestion() const {
    return pendingSelectionSuggestion_;
  }
  const std::optional<HelperDeviceSelectionSuggestion>& presentedSelectionSuggestion() const {
    return presentedSelectionSuggestion_;
  }
  const std::optional<Date>& manualSelectionGraceUntil() const { return manualSelectionGraceUntil_; }
  const std::optional<HelperPairingWindow>& pairingWindow() const { return pairingWindow_; }
  const PairingAttemptBudget& pairingBudget() const { return pairingBudget_; }
  // The stream counted for the App (standby or admitted), and the one admitted into a session.
  std::shared_ptr<AuthenticatedOrderedByteStream> countedStream(ByteView peerID) const;
  std::shared_ptr<AuthenticatedOrderedByteStream> admittedStream(ByteView peerID) const;
  // The stream of the App's newest recorded connection.
  std::shared_ptr<AuthenticatedOrderedByteStream> connectionStream(ByteView peerID) const;
  std::size_t countedStreamCount() const { return peerStreams_.size(); }
  std::vector<HelperCableCandidate> cableCandidates() const;
  // Tests start the counters elsewhere to cross their wrap.
  void setGenerationsForTesting(std::uint64_t selectionChange, std::uint64_t suggestionEpisode);

 private:
  struct Private {};

 public:
  HelperWirelessSettingsCoordinator(Private, std::shared_ptr<HelperWirelessPreference> preference,
                                    std::shared_ptr<HelperWirelessLifecycle> lifecycle,
                                    std::shared_ptr<PeerTrustStoring> trustStore,
                                    std::shared_ptr<HelperWirelessPeerNameStoring> peerNameStore,
                                    LocalIdentityFingerprintProvider localIdentityFingerprintProvider,
                                    std::shared_ptr<UserDefaults> selectedDeviceDefaults, std::string selectedDeviceKey,
                                    double pairingWindowDuration, std::function<Date()> now,
                                    SelectionGraceScheduler scheduleSelectionGraceExpiry,
                                    std::shared_ptr<SerialQueue> mainQueue);

 private:
  using Status = HelperWirelessPeer::Status;
  using StreamPointer = std::shared_ptr<AuthenticatedOrderedByteStream>;
  using Kind = WirelessRuntimeDiagnosticEvent::Kind;

  // Calls out (copies of the callbacks, so a callback may replace itself).
  void notify();
  void emit(const WirelessRuntimeDiagnosticEvent& event);
  void emit(Kind kind) { emit(WirelessRuntimeDiagnosticEvent(kind)); }
  void pairingWindowClosed();

  // State and the pairing window.
  Result<std::vector<TrustRecord>, TrustStoreError> readRecords();
  std::vector<HelperWirelessPeer> trustedPeers(const std::vector<TrustRecord>& records) const;
  void applyLifecycle(bool enabled);
  void scheduleExpiry(const HelperPairingWindow& window);
  void closePairingBudget();
  void publishPairingWindow();
  // Forgets every counted stream, then stops standby monitoring and cancels each.
  void tearDownStreams();
  void serviceDidFail(const HelperWirelessRuntimeFailure& failure);

  // Selection.
  void setSelectedDeviceIdentityID(const std::optional<Bytes>& id);
  void selectionTransportDidApply(std::uint64_t generation);
  void activateSelectedWirelessIfEligible();
  void rememberSelectedDeviceReference();
  std::vector<HelperLogicalDevice> logicalDevices(const std::optional<std::vector<HelperWirelessPeer>>& peers);
  void startNewSuggestionEpisode();
  void suggestSwitchIfAppropriate(const Bytes& candidate, bool cableInsertion);
  void suggestAvailablePeerIfAppropriate();
  bool suggestionMatchesCurrentEpisode(const HelperDeviceSelectionSuggestion& suggestion) const;
  bool graceHolds() const;
  bool hasAuthenticatedCable(ByteView id) const;
  bool hasLiveLogicalPath(ByteView id) const;
  bool isTrustedPairedWirelessPeer(ByteView id) const;
  bool isSelected(ByteView id) const;
  // Why accepting `suggestion` must be refused, or none.
  std::optional<std::string_view> suggestionAcceptanceRefusal(const HelperDeviceSelectionSuggestion& suggestion) const;

  // Admission.
  void observeStandbyConnectionTermination(const AuthenticatedWirelessConnection& connection);
  void watchPath(const AuthenticatedWirelessConnection& connection);
  bool leaseHolds(ByteView peerID, CurrentTransportKind kind, const StreamPointer& current) const;
  void forgetStream(const Bytes& peerID, const StreamPointer& stream);

  bool isMain() const { return mainQueue_->isCurrent(); }

  // Collaborators and settings.
  const std::shared_ptr<HelperWirelessPreference> preference_;
  const std::shared_ptr<HelperWirelessLifecycle> lifecycle_;
  const std::shared_ptr<PeerTrustStoring> trustStore_;
  const std::shared_ptr<HelperWirelessPeerNameStoring> peerNameStore_;
  const LocalIdentityFingerprintProvider localIdentityFingerprintProvider_;
  const std::function<Date()> now_;
  const SelectionGraceScheduler scheduleSelectionGraceExpiry_;
  const double pairingWindowDuration_;
  const std::shared_ptr<SerialQueue> mainQueue_;
  const std::shared_ptr<UserDefaults> selectedDeviceDefaults_;
  const std::string selectedDeviceKey_;

  // Wireless service and pairing window.
  std::optional<HelperPairingWindow> pairingWindow_;
  const std::shared_ptr<PublishedPairingWindow> publishedPairingWindow_;
  // By route identifier: its byte order is the order of the identifier's text.
  std::map<Uuid, HelperCableCandidate> cableCandidates_;
  bool lifecycleStarted_ = false;
  bool serviceStartsHeld_ = false;
  std::shared_ptr<WorkItem> expiryTimer_;
  PairingAttemptBudget pairingBudget_;
  std::optional<std::string> serviceFailure_;
  bool trustStoreReadable_ = true;  // as last read on the main queue; a change is logged once

  // Per App, by its 32-byte identifier; streams compared by identity.
  std::map<Bytes, Status> peerStatuses_;
  std::map<Bytes, StreamPointer> peerStreams_;
  std::map<Bytes, AuthenticatedWirelessConnection> peerConnections_;
  std::map<Bytes, StreamPointer> protocolAdmittedStreams_;

  // Selection and suggestions.
  std::optional<Bytes> selectedDeviceIdentityID_;
  std::optional<std::string> rememberedSelectedDeviceReference_;
  WrappingCounter selectionChangeGeneration_;
  bool selectionAwaitingTransport_ = false;
  WrappingCounter selectionSuggestionEpisodeGeneration_;
  std::optional<HelperDeviceSelectionSuggestion> pendingSelectionSuggestion_;
  std::optional<HelperDeviceSelectionSuggestion> presentedSelectionSuggestion_;
  std::optional<std::uint64_t> selectionSuggestionHandledForEpisode_;
  std::optional<Date> manualSelectionGraceUntil_;
};

}  // namespace lq
