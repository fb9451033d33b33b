#include "pairing/NetworkWirelessRecoveryListener.h"

#include "identity/TLSIdentity.h"
#include "wireless/NetworkWirelessLANParameters.h"
#include "wireless/NetworkWirelessTLSOptions.h"

namespace lq {

std::shared_ptr<NetworkWirelessRecoveryListener> NetworkWirelessRecoveryListener::make(
    std::shared_ptr<WirelessTLSIdentityProviding> identityProvider, RecoverableRecordLookup recoverableRecord,
    std::shared_ptr<SerialQueue> queue, Environment environment) {
  return std::make_shared<NetworkWirelessRecoveryListener>(
      Private{}, std::move(identityProvider), std::move(recoverableRecord), std::move(queue), std::move(environment));
}

NetworkWirelessRecoveryListener::NetworkWirelessRecoveryListener(
    Private, std::shared_ptr<WirelessTLSIdentityProviding> identityProvider, RecoverableRecordLookup recoverableRecord,
    std::shared_ptr<SerialQueue> queue, Environment environment)
    : NetworkPairingBootstrapListener(std::move(identityProvider), std::move(queue), std::move(environment)),
      recoverableRecord_(std::move(recoverableRecord)) {}

void NetworkWirelessRecoveryListener::start() {
  onQueue<NetworkWirelessRecoveryListener>([](auto& self) {
    if (self.hasListener()) return;  // in particular, the admission policy is kept
    self.admission_ = RecoveryListenerAdmissionPolicy{};
    self.listen(true);
  });
}

void NetworkWirelessRecoveryListener::stop() {
  onQueue<NetworkWirelessRecoveryListener>([](auto& self) {
    self.dropActiveConnection();
    self.stopListening();
    self.admission_.close();
  });
}

void NetworkWirelessRecoveryListener::recoveryDidFinish(PairingListenerConnectionID id, bool success) {
  onQueue<NetworkWirelessRecoveryListener>([id, success](auto& self) {
    if (!self.endIfActive(id)) return;
    self.admission_.ceremonyBudget.finishAttempt(success);
    if (success) self.stopListening();
  });
}

bool NetworkWirelessRecoveryListener::isRecoverable(const Bytes& fingerprint, const Bytes& certificateDER) const {
  return recoverableRecord_ && recoverableRecord_(fingerprint, certificateDER).has_value();
}

bool NetworkWirelessRecoveryListener::acceptsPeer(const Bytes& leafCertificateDER) {
  auto fingerprint = ProductionTLSIdentityManager::canonicalPeerFingerprint(leafCertificateDER);
  return fingerprint && isRecoverable(*fingerprint, leafCertificateDER);
}

net::Parameters NetworkWirelessRecoveryListener::parameters(std::shared_ptr<const net::TlsOptions> tls,
                                                            bool includePeerToPeer) const {
  return NetworkWirelessLANParameters::make(std::move(tls), std::nullopt, includePeerToPeer);
}

net::ServiceDescription NetworkWirelessRecoveryListener::service() const {
  return net::ServiceDescription{kServiceName, kServiceType, kServiceDomain, {}, ""};
}

void NetworkWirelessRecoveryListener::listenerStateChanged(const net::ListenerState& state, bool includePeerToPeer) {
  if (state.kind != net::ListenerState::Kind::failed) return;
  stopListening();
  if (includePeerToPeer)
    listen(false);
  else
    report(NetworkCableAssistedPairingError::failed);  // stopped until the next start()
}

void NetworkWirelessRecoveryListener::connectionArrived(const std::shared_ptr<net::Connection>& connection) {
  // A refusal records no failure.
  if (activeAttempt() || !admission_.beginPreauthentication(now())) {
    connection->cancel();
    return;
  }
  admit(connection);
}

void NetworkWirelessRecoveryListener::connectionLost(const std::shared_ptr<Attempt>& attempt) {
  if (attempt->ceremonyBegan)
    admission_.countCeremonyFailure();
  else
    admission_.countPreauthenticationFailure(now());
}

void NetworkWirelessRecoveryListener::connectionReady(const std::shared_ptr<Attempt>& attempt) {
  const net::Connection& connection = *attempt->connection;
  // The records may have changed since the handshake: ask again.
  auto peer =
      NetworkWirelessTLSOptions::negotiatedRequiredProfile(connection) ? presentedPeer(connection) : std::nullopt;
  if (!peer || !isRecoverable(peer->fingerprint, peer->certificateDER)) {
    end(attempt);
    admission_.countPreauthenticationFailure(now());
    report(NetworkCableAssistedPairingError::failed);
    return;
  }
  admission_.preauthenticationSucceeded(now());
  if (admission_.beginAuthenticatedCeremony() != PairingAttemptAdmission::admitted) {
    end(attempt);
    report(NetworkCableAssistedPairingError::failed);
    return;
  }
  attempt->ceremonyBegan = true;
  auto bootstrap = makeBootstrap();
  if (!bootstrap) {
    end(attempt);
    admission_.countCeremonyFailure();
    report(NetworkCableAssistedPairingError::failed);
    return;
  }
  sendBootstrap(attempt, std::move(*peer), std::move(*bootstrap));
}

}  // namespace lq
