#include "app/HelperPairingFlows.h"

#include <algorithm>
#include <cassert>

#include "devices/HelperPeerDisplayNameResolver.h"
#include "devices/HelperWirelessProductAssembly.h"
#include "diagnostics/SupportDiagnostics.h"
#include "localization/HelperLocalization.h"
#include "localization/HelperPairingAlertText.h"
#include "pairing/CablePairingLog.h"
#include "platform/MainQueue.h"
#include "platform/crypto/SecureRandom.h"

namespace lq {

// The alert of one cable-assisted or recovery ceremony: Allow waits for the App's code.
struct HelperPairingFlows::ApprovalAlert {
  std::shared_ptr<ui::AlertHandle> handle;
  bool appShowsCode = false;
};

namespace {

using WriterResult = Result<std::shared_ptr<PairingTrustWriter>, IdentityError>;

// The store could not write (a full disk, an I/O error, a locked store), as opposed to the
// record rules refusing this App's ceremony.
bool couldNotBeSaved(const TrustStoreError& error) {
  return error.code == TrustStoreError::Code::storageFailure || error.code == TrustStoreError::Code::locked;
}

// The coordinator's writer for an App credential.
WriterResult writerFrom(HelperWirelessSettingsCoordinator& coordinator, const Bytes& credential) {
  auto writer = coordinator.pairingTrustWriter(credential);
  if (!writer) return failure(IdentityError(writer.error()));
  return std::shared_ptr<PairingTrustWriter>(std::move(*writer));
}

// Hands each connection `listener` hands on to `take`, on the main queue. Once the flows are
// gone, the connection is closed and reported to the listener by `refuse`, so that it does not
// keep a connection nobody serves as its active one.
template <class Listener>
void handConnectionsToMain(Listener& listener, std::shared_ptr<SerialQueue> mainQueue,
                           std::weak_ptr<HelperPairingFlows> flows,
                           std::function<void(HelperPairingFlows&, std::shared_ptr<NetworkPairingTLSConnection>,
                                              const PairingQRCode&, PairingListenerConnectionID)>
                               take,
                           std::function<void(Listener&, PairingListenerConnectionID)> refuse) {
  std::weak_ptr<Listener> weakListener = std::static_pointer_cast<Listener>(listener.shared_from_this());
  listener.setOnConnection(
      [mainQueue, flows, take, refuse, weakListener](std::shared_ptr<NetworkPairingTLSConnection> connection,
                                                     PairingQRCode bootstrap, PairingListenerConnectionID id) {
        mainQueue->async([flows, take, refuse, weakListener, connection, bootstrap, id] {
          if (auto self = flows.lock()) {
            take(*self, connection, bootstrap, id);
            return;
          }
          connection->stream()->cancel();
          if (auto listener = weakListener.lock()) refuse(*listener, id);
        });
      });
}

}  // namespace

std::shared_ptr<HelperPairingFlows> HelperPairingFlows::make(Environment environment) {
  assert(environment.alerts && environment.makeWindowView);
  return std::make_shared<HelperPairingFlows>(Private{}, std::move(environment));
}

HelperPairingFlows::HelperPairingFlows(Private, Environment environment)
    : environment_(std::move(environment)),
      alerts_(environment_.alerts),
      mainQueue_(environment_.mainQueue ? environment_.mainQueue : std::shared_ptr<SerialQueue>(MainQueue::shared())),
      clock_(environment_.clock ? environment_.clock : &Clock::system()),
      random_(environment_.random ? environment_.random : &crypto::SecureRandom::system()),
      language_(environment_.language ? environment_.language
                                      : std::function<std::string()>(HelperLocalization::currentLanguage)),
      localDisplayName_(environment_.localDisplayName ? environment_.localDisplayName
                                                      : std::function<std::optional<std::string>()>([] {
                                                          return HelperWirelessProductAssembly::localDisplayName();
                                                        })) {}

void HelperPairingFlows::onMain(std::function<void(HelperPairingFlows&)> work) {
  mainQueue_->async([weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

std::shared_ptr<SerialQueue> HelperPairingFlows::makeQueue(const char* label) const {
  return environment_.makeQueue ? environment_.makeQueue(label) : makeSerialQueue(label);
}

void HelperPairingFlows::refreshMenu() {
  if (auto refresh = refreshWirelessMenu_) refresh();
}

void HelperPairingFlows::setRefreshWirelessMenu(std::function<void()> refresh) {
  refreshWirelessMenu_ = std::move(refresh);
}

void HelperPairingFlows::setCoordinator(const std::shared_ptr<Coordinator>& coordinator) {
  assert(mainQueue_->isCurrent());
  coordinator_ = coordinator;
  if (!coordinator) return;
  std::weak_ptr<HelperPairingFlows> weak = weak_from_this();
  coordinator->onPairingWindowClosed = [weak] {
    if (auto self = weak.lock()) self->pairingWindowDidClose();
  };
  coordinator->onPairingConnection = [weak](std::shared_ptr<PairingTLSChannel> connection, HelperPairingWindow window) {
    if (auto self = weak.lock()) {
      self->qrConnection(std::move(connection), window);
    } else if (connection) {
      connection->stream()->cancel();
    }
  };
}

// MARK: Sessions

HelperPairingFlows::SessionPointer HelperPairingFlows::makeSession(
    std::shared_ptr<PairingTLSChannel> connection, const PairingQRCode& bootstrap, PairingBootstrap expected,
    HelperPairingWireSession::WriterFactory writerFactory, const std::weak_ptr<Coordinator>& wireless,
    Approval approval, std::function<void(HelperPairingFlows&)> enableApproval,
    std::function<void(HelperPairingFlows&, PairingDiagnosticEvent)> diagnostic,
    std::function<void(HelperPairingFlows&, SessionIdentity, bool paired)> completion,
    std::function<void(HelperPairingFlows&, const TrustStoreError&)> trustWriteFailed) {
  const Bytes peerID = connection->peerFingerprint();
  auto session = HelperPairingWireSession::make(
      std::move(connection), bootstrap, expected, localDisplayName_(), environment_.sessionTimeouts,
      std::move(writerFactory),
      environment_.sessionEnvironment ? environment_.sessionEnvironment() : PairingSessionEnvironment{});
  const SessionIdentity identity = session;
  std::weak_ptr<HelperPairingFlows> weak = weak_from_this();
  auto queue = mainQueue_;
  HelperPairingWireSession::Callbacks callbacks;
  callbacks.requestHelperApproval = [weak, queue, approval, identity](std::string code,
                                                                      std::function<void()> onDisplayed,
                                                                      std::function<void(bool)> decision) {
    queue->async([weak, approval, identity, code = std::move(code), onDisplayed = std::move(onDisplayed),
                  decision = std::move(decision)]() mutable {
      auto self = weak.lock();
      if (!self) {
        decision(false);  // nobody is left to ask
        return;
      }
      approval(*self, identity, std::move(code), std::move(onDisplayed), std::move(decision));
    });
  };
  if (enableApproval) {
    callbacks.enableHelperApproval = [weak, queue, enableApproval] {
      queue->async([weak, enableApproval] {
        if (auto self = weak.lock()) enableApproval(*self);
      });
    };
  }
  if (diagnostic) {
    callbacks.diagnostic = [weak, queue, diagnostic](PairingDiagnosticEvent event) {
      queue->async([weak, diagnostic, event] {
        if (auto self = weak.lock()) diagnostic(*self, event);
      });
    };
  }
  if (trustWriteFailed) {
    callbacks.trustWriteFailed = [weak, queue, trustWriteFailed](const TrustStoreError& error) {
      queue->async([weak, trustWriteFailed, error] {
        if (auto self = weak.lock()) trustWriteFailed(*self, error);
      });
    };
  }
  callbacks.onPeerDisplayNameAuthenticated = [queue, wireless, peerID](const std::string& name) {
    queue->async([wireless, peerID, name] {
      if (auto coordinator = wireless.lock()) coordinator->pairingDisplayNameDidAuthenticate(peerID, name);
    });
  };
  callbacks.completion = [weak, queue, completion, identity](bool paired) {
    queue->async([weak, completion, identity, paired] {
      if (auto self = weak.lock()) completion(*self, identity, paired);
    });
  };
  session->setCallbacks(std::move(callbacks));
  return session;
}

void HelperPairingFlows::showApprovalAlert(const std::shared_ptr<ApprovalAlert>& slot, ui::Alert alert,
                                           const std::function<void()>& onDisplayed,
                                           std::function<void(bool)> decision) {
  if (!alert.buttons.empty()) alert.buttons.front().enabled = slot->appShowsCode;
  // The alert stays until the user answers, also when its ceremony ends first; the session
  // then ignores the late answer.
  slot->handle = alerts_->beginSheet(
      alert, nullptr, [decision = std::move(decision)](const ui::AlertResponse& answer) { decision(answer.chose(0)); });
  onDisplayed();
}

// A ceremony would get as far as the user's approval and then fail to save its record: say
// why before anything begins, naming the file the user can restore or move away.
bool HelperPairingFlows::refusesPairing(Coordinator& coordinator) {
  auto fault = coordinator.trustStoreFault();
  if (!fault) return false;
  if (isPairingUnavailableAlertOpen()) return true;  // an App that retries raises no second one
  const std::string language = this->language();
  ui::Alert alert;
  alert.style = ui::AlertStyle::warning;
  alert.message = HelperLocalization::text("pairingUnavailableTitle", language);
  alert.informativeText = HelperLocalization::text("pairingUnavailableMessage", language);
  if (fault->location) alert.informativeText += "\n\n" + *fault->location;
  alert.buttons = {{HelperLocalization::text("ok", language)}};
  unavailableAlert_ = alerts_->beginSheet(alert, nullptr, [](const ui::AlertResponse&) {});
  return true;
}

// MARK: QR pairing

void HelperPairingFlows::pairWirelessDevice() {
  assert(mainQueue_->isCurrent());
  auto coordinator = coordinator_.lock();
  if (!coordinator) return;
  if (windowController_) {
    windowController_->showWindow();
    return;
  }
  if (refusesPairing(*coordinator)) {
    refreshMenu();
    return;
  }
  auto window = coordinator->beginPairingWindow();
  if (!window) return;  // wireless is off

  auto nonce = random_->bytes(kNonceLength);
  auto fingerprint = coordinator->localIdentityFingerprint();
  const auto& id = window->id.bytes();
  Bytes windowID(id.begin(), id.end());
  if (!nonce || !fingerprint || windowID.size() != PairingQRCode::kWindowIDLength ||
      fingerprint->size() != PairingQRCode::kFingerprintLength || nonce->size() != PairingQRCode::kNonceLength) {
    coordinator->cancelPairingWindow();
    refreshMenu();
    return;
  }

  const std::uint64_t current = ++windowCount_;
  currentWindow_ = current;
  const PairingQRCode payload{std::move(windowID), window->expiresAt, std::move(*fingerprint), std::move(*nonce)};
  pairingPayload_ = payload;
  windowView_ = environment_.makeWindowView();
  std::weak_ptr<HelperPairingFlows> weak = weak_from_this();
  auto onCancel = [weak, current] {
    if (auto self = weak.lock()) self->windowCancelled(current);
  };
  auto controller =
      HelperPairingWindowController::make(payload, std::move(onCancel), windowView_, {mainQueue_, clock_, language_});
  if (controller->isClosed()) {
    // Already expired: the window ended itself while it was made (windowCancelled has run).
    // It is neither kept nor shown.
    mainQueue_->async([controller] {});
    return;
  }
  windowController_ = std::move(controller);
  windowController_->showWindow();
  refreshMenu();
}

void HelperPairingFlows::cancelWirelessPairing() {
  assert(mainQueue_->isCurrent());
  if (auto coordinator = coordinator_.lock()) coordinator->cancelPairingWindow();
  cancelQRSessions();
  forgetWindow(true);
  refreshMenu();
}

// The window ended the pairing itself: its Cancel button, the countdown, its close box.
void HelperPairingFlows::windowCancelled(std::uint64_t window) {
  if (window != currentWindow_) return;  // a window the flows have already let go of
  forgetWindow(false);                   // it closes itself
  cancelQRSessions();
  if (auto coordinator = coordinator_.lock()) coordinator->cancelPairingWindow();
  refreshMenu();
}

// The coordinator's window ended: expiry, cancel, a closed budget, wireless turned off.
void HelperPairingFlows::pairingWindowDidClose() {
  cancelQRSessions();
  forgetWindow(true);
  refreshMenu();
}

void HelperPairingFlows::forgetWindow(bool closeView) {
  currentWindow_ = 0;
  auto controller = std::exchange(windowController_, nullptr);
  auto view = std::exchange(windowView_, nullptr);
  pairingPayload_.reset();
  // The controller hears the close and ends a pending sheet; its cancel report is stale now.
  if (closeView && view) view->close();
  if (controller || view) mainQueue_->async([controller, view] {});
}

void HelperPairingFlows::cancelQRSessions() {
  auto sessions = std::exchange(qrSessions_, {});
  for (auto& entry : sessions) entry.second->cancel();
}

void HelperPairingFlows::qrConnection(std::shared_ptr<PairingTLSChannel> connection,
                                      const HelperPairingWindow& window) {
  assert(mainQueue_->isCurrent());
  if (!connection) return;
  const auto& id = window.id.bytes();
  if (!pairingPayload_ || !std::ranges::equal(pairingPayload_->windowID, id)) {
    // Not the window on screen. The coordinator's budget admitted this connection as its
    // candidate: end that attempt as failed, or every later App would be turned away.
    connection->stream()->cancel();
    if (auto coordinator = coordinator_.lock()) coordinator->finishPairingAttempt(false);
    return;
  }
  if (auto coordinator = coordinator_.lock(); coordinator && refusesPairing(*coordinator)) {
    // The store broke while the window was open: no App can pair through it now.
    connection->stream()->cancel();
    cancelWirelessPairing();
    return;
  }
  const Uuid attemptID = Uuid::random();
  auto writerFactory = [weak = coordinator_](const Bytes& credential) -> WriterResult {
    auto coordinator = weak.lock();
    if (!coordinator) return failure(IdentityError(TrustStoreError::locked()));
    return writerFrom(*coordinator, credential);
  };
  auto session = makeSession(
      std::move(connection), *pairingPayload_, PairingBootstrap::qr, std::move(writerFactory), coordinator_,
      [attemptID](HelperPairingFlows& self, SessionIdentity session, std::string code,
                  std::function<void()> onDisplayed, std::function<void(bool)> decision) {
        // Only the session still stored under its attempt, while the window is there.
        auto stored = self.qrSessions_.find(attemptID);
        if (stored == self.qrSessions_.end() || !isSession(session, stored->second) || !self.windowController_) {
          decision(false);
          return;
        }
        self.windowController_->showSAS(std::move(code), attemptID, std::move(onDisplayed), std::move(decision));
      },
      [attemptID](HelperPairingFlows& self) {
        if (self.windowController_) self.windowController_->enableSASApproval(attemptID);
      },
      [](HelperPairingFlows& self, PairingDiagnosticEvent event) {
        SupportDiagnostics::recordEvent(rawValue(event), self.clock_->now());
      },
      [attemptID](HelperPairingFlows& self, SessionIdentity, bool paired) { self.qrCompleted(attemptID, paired); },
      [attemptID](HelperPairingFlows& self, const TrustStoreError& error) {
        // Only while this attempt belongs to the window on screen; the log has the cause.
        if (couldNotBeSaved(error) && self.qrSessions_.contains(attemptID) && self.windowController_)
          self.windowController_->showSaveFailure();
      });
  qrSessions_[attemptID] = session;
  session->start();
}

void HelperPairingFlows::qrCompleted(const Uuid& attemptID, bool paired) {
  auto found = qrSessions_.find(attemptID);
  // A session the flows cancelled when its window closed: that window's budget is gone, and
  // a newer window's must not count it.
  if (found == qrSessions_.end()) return;
  qrSessions_.erase(found);
  if (windowController_) windowController_->resetSAS(attemptID);
  auto coordinator = coordinator_.lock();
  if (coordinator) coordinator->finishPairingAttempt(paired);
  if (!paired && coordinator && coordinator->snapshot().pairingWindow) {
    refreshMenu();  // the window stays for the next attempt
    return;
  }
  cancelQRSessions();
  forgetWindow(true);
  refreshMenu();
}

// MARK: Cable-assisted pairing

void HelperPairingFlows::configureCableAssistedPairingListener(
    std::shared_ptr<WirelessTLSIdentityProviding> identityProvider, const std::shared_ptr<Coordinator>& wireless,
    std::optional<Uuid> verifiedCableGeneration) {
  assert(mainQueue_->isCurrent());
  auto queue = makeQueue(NetworkCableAssistedPairingListener::kQueueLabel);
  auto listener = NetworkCableAssistedPairingListener::make(
      std::move(identityProvider),
      environment_.cableRouteVerifier ? environment_.cableRouteVerifier : CablePairingRouteCheck::systemVerifier(),
      std::move(queue), environment_.listeners);
  std::weak_ptr<HelperPairingFlows> weak = weak_from_this();
  std::weak_ptr<Coordinator> weakWireless = wireless;
  handConnectionsToMain<NetworkCableAssistedPairingListener>(
      *listener, mainQueue_, weak,
      [weakWireless](HelperPairingFlows& self, auto connection, const PairingQRCode& bootstrap, auto id) {
        self.cableConnection(std::move(connection), bootstrap, id, weakWireless);
      },
      [](NetworkCableAssistedPairingListener& listener, PairingListenerConnectionID id) {
        listener.pairingDidFinish(id);
      });
  auto lifecycle = std::make_shared<HelperCablePairingListenerLifecycle>(listener);
  lifecycle->setOnDeactivated([weak] {
    if (auto self = weak.lock())
      if (self->cableSession_) self->cableSession_->cancel();
  });
  cableListener_ = std::move(listener);
  cableLifecycle_ = std::move(lifecycle);
  if (verifiedCableGeneration) cableLifecycle_->verifiedCableDidConnect(*verifiedCableGeneration);
}

void HelperPairingFlows::cableConnection(std::shared_ptr<NetworkPairingTLSConnection> connection,
                                         const PairingQRCode& bootstrap, PairingListenerConnectionID id,
                                         const std::weak_ptr<Coordinator>& wireless) {
  auto coordinator = wireless.lock();
  if (!coordinator || cableSession_ || refusesPairing(*coordinator)) {
    // Refused; the listener must hear of it, or it keeps this connection as its active one.
    connection->stream()->cancel();
    if (cableListener_) cableListener_->pairingDidFinish(id);
    return;
  }
  auto slot = std::make_shared<ApprovalAlert>();
  auto writerFactory = [coordinator](const Bytes& credential) { return writerFrom(*coordinator, credential); };
  auto session = makeSession(
      std::move(connection), bootstrap, PairingBootstrap::cableAssisted, std::move(writerFactory), wireless,
      [slot](HelperPairingFlows& self, SessionIdentity, std::string code, std::function<void()> onDisplayed,
             std::function<void(bool)> decision) {
        auto copy = HelperCablePairingText::copy(self.language());
        ui::Alert alert;
        alert.message = std::string(copy.title);
        alert.informativeText = HelperCablePairingText::message(copy, code);
        alert.buttons = {{std::string(copy.allow)}, {std::string(copy.cableOnly)}, {std::string(copy.cancel)}};
        alert.cancelButton = 2;
        self.showApprovalAlert(slot, std::move(alert), onDisplayed, std::move(decision));
      },
      [slot](HelperPairingFlows&) {
        slot->appShowsCode = true;
        if (slot->handle) slot->handle->setButtonEnabled(0, true);
      },
      [](HelperPairingFlows& self, PairingDiagnosticEvent event) {
        SupportDiagnostics::recordEvent(rawValue(event), self.clock_->now());
        CablePairingLog::logger().notice("cable.pair helper ceremony=%{public}s", {rawValue(event)});
      },
      [id, wireless](HelperPairingFlows& self, SessionIdentity session, bool paired) {
        self.cableCompleted(session, id, paired, wireless);
      });
  cableSession_ = std::move(session);
  cableSession_->start();
}

void HelperPairingFlows::cableCompleted(const SessionIdentity& session, PairingListenerConnectionID id, bool paired,
                                        const std::weak_ptr<Coordinator>& wireless) {
  if (isSession(session, cableSession_)) cableSession_.reset();
  if (cableListener_) cableListener_->pairingDidFinish(id);
  if (paired)
    if (auto coordinator = wireless.lock()) coordinator->setWirelessEnabled(true);
  refreshMenu();
}

void HelperPairingFlows::verifiedCableDidConnect(const Uuid& generation) {
  if (cableLifecycle_) cableLifecycle_->verifiedCableDidConnect(generation);
}

void HelperPairingFlows::verifiedCableDidDisconnect(const Uuid& generation) {
  if (cableLifecycle_) cableLifecycle_->verifiedCableDidDisconnect(generation);
}

void HelperPairingFlows::systemWillSleep() {
  if (cableLifecycle_) cableLifecycle_->deactivate();
}

// MARK: Recovery

void HelperPairingFlows::configureWirelessRecoveryListener(
    std::shared_ptr<WirelessTLSIdentityProviding> identityProvider, const std::shared_ptr<Coordinator>& wireless) {
  assert(mainQueue_->isCurrent());
  std::weak_ptr<Coordinator> weakWireless = wireless;
  auto lookup = [weakWireless](const Bytes& fingerprint, const Bytes& certificateDER) -> std::optional<TrustRecord> {
    auto coordinator = weakWireless.lock();
    if (!coordinator) return std::nullopt;
    return coordinator->recoverableRecord(fingerprint, certificateDER);  // reads only the trust store
  };
  auto queue = makeQueue(NetworkWirelessRecoveryListener::kQueueLabel);
  auto listener = NetworkWirelessRecoveryListener::make(std::move(identityProvider), std::move(lookup),
                                                        std::move(queue), environment_.listeners);
  handConnectionsToMain<NetworkWirelessRecoveryListener>(
      *listener, mainQueue_, weak_from_this(),
      [weakWireless](HelperPairingFlows& self, auto connection, const PairingQRCode& bootstrap, auto id) {
        self.recoveryConnection(std::move(connection), bootstrap, id, weakWireless);
      },
      [](NetworkWirelessRecoveryListener& listener, PairingListenerConnectionID id) {
        listener.recoveryDidFinish(id, false);
      });
  recoveryListener_ = std::move(listener);
  recoveryCoordinator_ = wireless;
}

void HelperPairingFlows::startWirelessRecoveryListener() {
  recoveryListenerStopPending_ = false;
  if (recoveryListener_) recoveryListener_->start();
}

// Stopping the listener closes its active connection, which is the approved ceremony's own.
void HelperPairingFlows::stopWirelessRecoveryListener() {
  if (!recoveryListener_) return;
  if (wirelessRecoveryApproved()) {
    recoveryListenerStopPending_ = true;
    return;
  }
  recoveryListener_->stop();
}

// Past the user's approval the ceremony has written, or is about to write, the App's record:
// cancelling it would tombstone the record the user has just restored.
void HelperPairingFlows::cancelWirelessRecoverySession() {
  if (recoverySession_ && !recoveryApproved_) recoverySession_->cancel();
}

void HelperPairingFlows::recoveryConnection(std::shared_ptr<NetworkPairingTLSConnection> connection,
                                            const PairingQRCode& bootstrap, PairingListenerConnectionID id,
                                            const std::weak_ptr<Coordinator>& wireless) {
  auto coordinator = wireless.lock();
  if (!coordinator || recoverySession_ ||
      !coordinator->recoverableRecord(connection->peerFingerprint(), connection->peerCredential())) {
    connection->stream()->cancel();
    if (recoveryListener_) recoveryListener_->recoveryDidFinish(id, false);
    return;
  }
  const Bytes peerID = connection->peerFingerprint();
  auto slot = std::make_shared<ApprovalAlert>();
  auto writerFactory = [coordinator](const Bytes& credential) { return writerFrom(*coordinator, credential); };
  recoveryApproved_ = false;
  recoverySession_ = makeSession(
      std::move(connection), bootstrap, PairingBootstrap::recovery, std::move(writerFactory), wireless,
      [slot, peerID](HelperPairingFlows& self, SessionIdentity session, std::string code,
                     std::function<void()> onDisplayed, std::function<void(bool)> decision) {
        auto copy = HelperWirelessRecoveryText::copy(self.language());
        const std::string device = HelperPeerDisplayNameResolver::resolve(peerID, std::nullopt, std::nullopt);
        ui::Alert alert;
        alert.message = std::string(copy.title);
        alert.informativeText = HelperWirelessRecoveryText::message(copy, device, code);
        alert.buttons = {{std::string(copy.allow)}, {std::string(copy.deny)}};
        alert.cancelButton = 1;
        // Noted on the main queue before the answer reaches the session, so a cancel the menu's
        // rule asks for afterwards finds the ceremony approved.
        auto noted = [weak = self.weak_from_this(), session, decision = std::move(decision)](bool allowed) {
          auto flows = weak.lock();
          if (flows && allowed && isSession(session, flows->recoverySession_)) flows->recoveryApproved_ = true;
          decision(allowed);
        };
        self.showApprovalAlert(slot, std::move(alert), onDisplayed, std::move(noted));
      },
      [slot](HelperPairingFlows&) {
        slot->appShowsCode = true;
        if (slot->handle) slot->handle->setButtonEnabled(0, true);
      },
      nullptr,
      [id](HelperPairingFlows& self, SessionIdentity session, bool success) {
        self.recoveryCompleted(session, id, success);
      });
  recoverySession_->start();
}

void HelperPairingFlows::recoveryCompleted(const SessionIdentity& session, PairingListenerConnectionID id,
                                           bool success) {
  if (isSession(session, recoverySession_)) {
    recoverySession_.reset();
    recoveryApproved_ = false;
  }
  if (recoveryListener_) recoveryListener_->recoveryDidFinish(id, success);
  if (std::exchange(recoveryListenerStopPending_, false)) {
    // The menu's rule stopped the listener while the approved ceremony ran; the refresh below
    // starts it again when recoverable Apps remain.
    if (recoveryListener_) recoveryListener_->stop();
  } else {
    // A success stops the listener; it runs again while recoverable Apps remain (after a
    // failure it still runs, and starting it changes nothing).
    auto coordinator = recoveryCoordinator_.lock();
    if (recoveryListener_ && coordinator && coordinator->hasRecoverablePeers()) recoveryListener_->start();
  }
  refreshMenu();
}

// MARK: Language, termination

void HelperPairingFlows::refreshLocalization() {
  if (windowController_) windowController_->refreshLocalization();
}

void HelperPairingFlows::applicationWillTerminate() {
  assert(mainQueue_->isCurrent());
  cancelQRSessions();
  if (auto session = std::exchange(cableSession_, nullptr)) session->cancel();
  if (auto lifecycle = std::exchange(cableLifecycle_, nullptr)) lifecycle->deactivate();
  if (auto listener = std::exchange(cableListener_, nullptr)) listener->stop();
  if (auto session = std::exchange(recoverySession_, nullptr)) session->cancel();
  if (auto listener = std::exchange(recoveryListener_, nullptr)) listener->stop();
  if (auto coordinator = coordinator_.lock()) coordinator->cancelPairingWindow();
  forgetWindow(true);
}

}  // namespace lq
