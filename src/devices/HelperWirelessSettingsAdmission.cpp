// The coordinator's gate between authenticated wireless connections and input: admission and
// standby, statuses, the standby and path watches, handover leases, transport queries, pairing
// admission and the pairing trust writer.

#include <algorithm>
#include <cassert>

#include "devices/HelperWirelessSettingsCoordinator.h"
#include "devices/HelperWirelessSettingsStreams.h"
#include "identity/TLSIdentity.h"
#include "wireless/NetworkAuthenticatedOrderedByteStream.h"
#include "wireless/NetworkWirelessMutualAuthentication.h"

namespace lq {

using devices_detail::copyOf;
using devices_detail::stopStandbyMonitoring;

namespace {}  // namespace

// MARK: Admission

void HelperWirelessSettingsCoordinator::authenticatedConnectionDidOpen(AuthenticatedWirelessConnection connection) {
  assert(isMain());
  auto stream = connection.stream;
  const Bytes peer = connection.peerID;
  if (!stream) return;

  // Wireless off, no trusted App record, or already ended: closed, nothing recorded.
  if (!preference_->isEnabled()) {
    stream->cancel();
    return;
  }
  if (auto record = trustStore_->trustedRecord(peer); !record || record->role != PeerRole::iosClient) {
    stream->cancel();
    return;
  }
  if (stream->isTerminated()) {
    emit(Kind::selectionStaleStandbyRejected);
    stream->cancel();
    return;
  }

  // The announced name, when usable; otherwise the stored one stays.
  if (auto name = NetworkWirelessMutualAuthentication::normalizedDisplayName(connection.peerDisplayName))
    peerNameStore_->saveDisplayName(*name, peer);

  // A newer connection replaces the App's earlier one.
  bool newStream = true;
  StreamPointer replaced;
  if (auto earlier = peerConnections_.find(peer); earlier != peerConnections_.end()) {
    if (earlier->second.stream == stream) {
      newStream = false;
    } else {
      replaced = earlier->second.stream;
      if (auto admitted = protocolAdmittedStreams_.find(peer);
          admitted != protocolAdmittedStreams_.end() && admitted->second == replaced)
        protocolAdmittedStreams_.erase(admitted);
    }
  }
  peerConnections_[peer] = connection;
  if (replaced) replaced->cancel();

  // The path watch, a new episode when the selected App brings a new stream, and the automatic
  // selection, which a wireless App gets only while nothing is selected: a selected device that
  // has gone (even one without a row any more) is offered to be switched away from, by the name
  // it was last listed under, never replaced unasked.
  watchPath(connection);
  if (isSelected(peer) && newStream) startNewSuggestionEpisode();
  if (!selectedDeviceIdentityID_) setSelectedDeviceIdentityID(peer);
  emit(WirelessRuntimeDiagnosticEvent::selectionPeerAuthenticated(isSelected(peer), stream->isTerminated()));

  // The same stream reported again: only its status changes.
  if (countedStream(peer) == stream) {
    peerStatuses_[peer] = Status::authenticated;
    notify();
    return;
  }

  suggestSwitchIfAppropriate(peer, false);

  // Standby while the selection waits for the cable side, for an App that is not selected,
  // and for the selected App while its cable holds input (its session could not claim the
  // owner token, and a retrying App would loop); cableDidDisconnect hands input back.
  if (selectionAwaitingTransport_ || !isSelected(peer) || hasAuthenticatedCable(peer)) {
    peerStatuses_[peer] = Status::authenticated;
    peerStreams_[peer] = stream;
    observeStandbyConnectionTermination(connection);
    notify();
    return;
  }

  // The selected App goes into the protocol.
  emit(Kind::selectionProtocolAdmissionStarted);
  stopStandbyMonitoring(stream);
  auto acceptor = authenticatedConnectionAcceptor;
  if (!acceptor) {
    peerStatuses_[peer] = Status::authenticated;
    if (auto other = countedStream(peer); other && other != stream && other != replaced) other->cancel();
    peerStreams_[peer] = stream;
    std::weak_ptr<HelperWirelessSettingsCoordinator> weakSelf = weak_from_this();
    std::weak_ptr<AuthenticatedOrderedByteStream> weakStream = stream;
    auto mainQueue = mainQueue_;
    stream->setOnTermination([weakSelf, weakStream, peer, mainQueue](std::optional<StreamError>) {
      mainQueue->async([weakSelf, weakStream, peer] {
        auto self = weakSelf.lock();
        auto ended = weakStream.lock();
        if (!self || !ended || self->countedStream(peer) != ended) return;
        self->peerStatuses_[peer] = Status::offline;
        self->peerStreams_.erase(peer);
        self->notify();
      });
    });
    notify();
    return;
  }
  if (acceptor(connection) == AuthenticatedConnectionAdmission::awaitingProtocol) {
    emit(Kind::selectionProtocolAdmissionAccepted);
    protocolAdmittedStreams_[peer] = stream;
    peerStatuses_[peer] = Status::authenticated;  // `connected` once the session reports active
    if (auto other = countedStream(peer); other && other != stream && other != replaced) other->cancel();
    peerStreams_[peer] = stream;
  } else {
    emit(Kind::selectionProtocolAdmissionRejected);
    stream->cancel();
    if (auto entry = peerConnections_.find(peer); entry != peerConnections_.end() && entry->second.stream == stream)
      peerConnections_.erase(entry);
    if (auto entry = peerStreams_.find(peer); entry != peerStreams_.end() && entry->second == stream)
      peerStreams_.erase(entry);
    peerStatuses_[peer] = Status::offline;
  }
  notify();
}

void HelperWirelessSettingsCoordinator::observeStandbyConnectionTermination(
    const AuthenticatedWirelessConnection& connection) {
  std::weak_ptr<HelperWirelessSettingsCoordinator> weakSelf = weak_from_this();
  std::weak_ptr<AuthenticatedOrderedByteStream> weakStream = connection.stream;
  auto mainQueue = mainQueue_;
  connection.stream->setOnTermination(
      [weakSelf, weakStream, peer = connection.peerID, mainQueue](std::optional<StreamError>) {
        auto stream = weakStream.lock();
        if (!stream) return;
        mainQueue->async([weakSelf, stream, peer] {
          if (auto self = weakSelf.lock()) self->authenticatedConnectionDidClose(peer, stream);
        });
      });
  if (auto* monitoring = dynamic_cast<StandbyStreamTerminationMonitoring*>(connection.stream.get()))
    monitoring->startStandbyTerminationMonitoring();
}

// The menu shows whether an App runs over AWDL; a path change may change that.
void HelperWirelessSettingsCoordinator::watchPath(const AuthenticatedWirelessConnection& connection) {
  auto network = std::dynamic_pointer_cast<NetworkAuthenticatedOrderedByteStream>(connection.stream);
  if (!network) return;
  std::weak_ptr<HelperWirelessSettingsCoordinator> weakSelf = weak_from_this();
  std::weak_ptr<AuthenticatedOrderedByteStream> weakStream = connection.stream;
  auto mainQueue = mainQueue_;
  network->connection()->setPathUpdateHandler(
      [weakSelf, weakStream, peer = connection.peerID, mainQueue](const net::Path&) {
        mainQueue->async([weakSelf, weakStream, peer] {
          auto self = weakSelf.lock();
          auto stream = weakStream.lock();
          if (!self || !stream) return;
          auto current = self->peerConnections_.find(peer);
          if (current != self->peerConnections_.end() && current->second.stream == stream) self->notify();
        });
      });
}

void HelperWirelessSettingsCoordinator::authenticatedConnectionDidBecomeActive(ByteView peerID,
                                                                               const StreamPointer& stream) {
  assert(isMain());
  if (!stream || countedStream(peerID) != stream) return;
  peerStatuses_[copyOf(peerID)] = Status::connected;
  notify();
}

void HelperWirelessSettingsCoordinator::authenticatedConnectionDidClose(ByteView peerID, const StreamPointer& stream) {
  assert(isMain());
  if (!stream || countedStream(peerID) != stream) return;
  Bytes peer = copyOf(peerID);
  if (pendingSelectionSuggestion_ && pendingSelectionSuggestion_->availableIdentityID == peer)
    pendingSelectionSuggestion_.reset();
  if (auto status = peerStatuses_.find(peer); status != peerStatuses_.end() && status->second == Status::authenticated)
    emit(Kind::selectionStandbyTerminated);
  forgetStream(peer, stream);
  suggestAvailablePeerIfAppropriate();
  notify();
}

// MARK: Handover leases

bool HelperWirelessSettingsCoordinator::leaseHolds(ByteView peerID, CurrentTransportKind kind,
                                                   const StreamPointer& current) const {
  if (!isSelected(peerID) || selectionAwaitingTransport_ || hasAuthenticatedCable(peerID)) return false;
  auto connection = peerConnections_.find(copyOf(peerID));
  if (connection == peerConnections_.end() || connection->second.stream != current) return false;
  if (current->isTerminated() || wirelessStatus(peerID) != Status::connected) return false;
  auto currentKind = current->currentTransportKind();
  return kind != CurrentTransportKind::usb && currentKind != CurrentTransportKind::usb && currentKind != kind;
}

HelperWirelessSettingsCoordinator::HandoverLease HelperWirelessSettingsCoordinator::handoverLease(
    ByteView peerID, CurrentTransportKind kind) {
  assert(isMain());
  auto connection = peerConnections_.find(copyOf(peerID));
  if (connection == peerConnections_.end() || !connection->second.stream) return {};
  StreamPointer current = connection->second.stream;
  if (!leaseHolds(peerID, kind, current) || admittedStream(peerID) != current) return {};

  std::weak_ptr<HelperWirelessSettingsCoordinator> weakSelf = weak_from_this();
  std::weak_ptr<AuthenticatedOrderedByteStream> weakStream = current;
  auto mainQueue = mainQueue_;
  return [weakSelf, weakStream, peer = copyOf(peerID), kind, mainQueue] {
    auto check = [&] {
      auto self = weakSelf.lock();
      auto stream = weakStream.lock();
      return self && stream && self->leaseHolds(peer, kind, stream);
    };
    if (mainQueue->isCurrent()) return check();
    bool holds = false;
    if (!mainQueue->sync([&] { holds = check(); })) return false;  // the main loop has stopped
    return holds;
  };
}

// MARK: Transport queries

bool HelperWirelessSettingsCoordinator::peerUsesBluetooth(ByteView peerID) const {
  auto connection = peerConnections_.find(copyOf(peerID));
  return connection != peerConnections_.end() && connection->second.stream &&
         connection->second.stream->currentTransportKind() == CurrentTransportKind::bluetooth;
}

bool HelperWirelessSettingsCoordinator::peerUsesAWDL(ByteView peerID) const {
  auto connection = peerConnections_.find(copyOf(peerID));
  if (connection == peerConnections_.end()) return false;
  auto network = std::dynamic_pointer_cast<NetworkAuthenticatedOrderedByteStream>(connection->second.stream);
  return network && !network->isTerminated() &&
         NetworkAuthenticatedOrderedByteStream::usesAWDL(network->connection()->currentPath());
}

// MARK: Pairing admission and the trust writer

void HelperWirelessSettingsCoordinator::acceptPairingConnection(std::shared_ptr<PairingTLSChannel> connection) {
  assert(isMain());
  if (!connection) return;
  expirePairingWindowIfNeeded();
  if (!preference_->isEnabled() || !pairingWindow_) {
    connection->stream()->cancel();
    return;
  }
  switch (pairingBudget_.begin()) {
    case PairingAttemptAdmission::admitted:
      if (auto callback = onPairingConnection) callback(std::move(connection), *pairingWindow_);
      break;
    case PairingAttemptAdmission::rejected: connection->stream()->cancel(); break;
    case PairingAttemptAdmission::closed:
      connection->stream()->cancel();
      cancelPairingWindow();
      break;
  }
}

Result<std::shared_ptr<PairingTrustStoreWriter>, TLSIdentityError>
HelperWirelessSettingsCoordinator::pairingTrustWriter(ByteView peerCredential) {
  Date createdAt = now_();
  auto fingerprint = ProductionTLSIdentityManager::canonicalPeerFingerprint(peerCredential);
  if (!fingerprint) return fingerprint.error();
  return std::make_shared<PairingTrustStoreWriter>(trustStore_, copyOf(peerCredential), std::move(*fingerprint),
                                                   createdAt, PeerRole::iosClient);
}

}  // namespace lq
