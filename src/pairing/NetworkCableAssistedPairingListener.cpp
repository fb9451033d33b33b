#include "pairing/NetworkCableAssistedPairingListener.h"

#include "identity/TLSIdentity.h"
#include "pairing/CablePairingLog.h"
#include "wireless/NetworkWirelessLANParameters.h"
#include "wireless/NetworkWirelessTLSOptions.h"

namespace lq {
namespace {

using Log = CablePairingLog;

void notice(std::string_view line) { Log::logger().notice(line); }

}  // namespace

std::shared_ptr<NetworkCableAssistedPairingListener> NetworkCableAssistedPairingListener::make(
    std::shared_ptr<WirelessTLSIdentityProviding> identityProvider, RouteVerifier routeVerifier,
    std::shared_ptr<SerialQueue> queue, Environment environment) {
  return std::make_shared<NetworkCableAssistedPairingListener>(
      Private{}, std::move(identityProvider), std::move(routeVerifier), std::move(queue), std::move(environment));
}

NetworkCableAssistedPairingListener::NetworkCableAssistedPairingListener(
    Private, std::shared_ptr<WirelessTLSIdentityProviding> identityProvider, RouteVerifier routeVerifier,
    std::shared_ptr<SerialQueue> queue, Environment environment)
    : NetworkPairingBootstrapListener(std::move(identityProvider), std::move(queue), std::move(environment)),
      routeVerifier_(std::move(routeVerifier)) {}

void NetworkCableAssistedPairingListener::start() {
  onQueue<NetworkCableAssistedPairingListener>([](auto& self) { self.listen(false); });
}

void NetworkCableAssistedPairingListener::stop() {
  onQueue<NetworkCableAssistedPairingListener>([](auto& self) {
    self.dropActiveConnection();
    self.stopListening();
  });
}

void NetworkCableAssistedPairingListener::pairingDidFinish(PairingListenerConnectionID id) {
  onQueue<NetworkCableAssistedPairingListener>([id](auto& self) { self.endIfActive(id); });
}

bool NetworkCableAssistedPairingListener::acceptsPeer(const Bytes& leafCertificateDER) {
  return ProductionTLSIdentityManager::canonicalPeerFingerprint(leafCertificateDER).ok();
}

net::Parameters NetworkCableAssistedPairingListener::parameters(std::shared_ptr<const net::TlsOptions> tls,
                                                                bool) const {
  // The route decides at ready; the listener itself takes any interface but cellular.
  return NetworkWirelessLANParameters::make(std::move(tls), std::nullopt, false);
}

net::ServiceDescription NetworkCableAssistedPairingListener::service() const {
  return net::ServiceDescription{kServiceName, kServiceType, "", {}, ""};
}

void NetworkCableAssistedPairingListener::listeningStarts() { notice(Log::listenerStart); }

void NetworkCableAssistedPairingListener::listenerStateChanged(const net::ListenerState& state, bool) {
  if (state.kind == net::ListenerState::Kind::ready) {
    notice(Log::listenerReady);
  } else if (state.kind == net::ListenerState::Kind::failed) {
    Log::logger().error(Log::listenerFailed);
    stopListening();  // until the next start()
    report(NetworkCableAssistedPairingError::failed);
  }
}

void NetworkCableAssistedPairingListener::connectionArrived(const std::shared_ptr<net::Connection>& connection) {
  if (activeAttempt()) {
    connection->cancel();  // one App at a time; the first is left undisturbed
    return;
  }
  notice(Log::connectionAccepted);
  admit(connection);
}

void NetworkCableAssistedPairingListener::connectionReady(const std::shared_ptr<Attempt>& attempt) {
  notice(Log::transportReady);
  const net::Connection& connection = *attempt->connection;
  auto path = connection.currentPath();
  if (!path || !routeVerifier_ || !routeVerifier_(*path)) return reject(attempt, Log::routeRejected);
  if (!NetworkWirelessTLSOptions::negotiatedRequiredProfile(connection))
    return reject(attempt, Log::tlsProfileRejected);
  auto peer = presentedPeer(connection);
  auto bootstrap = peer ? makeBootstrap() : std::nullopt;
  if (!bootstrap) return reject(attempt, Log::identityOrBootstrapRejected);
  notice(Log::bootstrapSending);
  sendBootstrap(attempt, std::move(*peer), std::move(*bootstrap));
}

void NetworkCableAssistedPairingListener::reject(const std::shared_ptr<Attempt>& attempt, std::string_view line) {
  Log::logger().error(line);
  end(attempt);
  report(NetworkCableAssistedPairingError::noVerifiedCable);
}

void NetworkCableAssistedPairingListener::handingOn() { notice(Log::ceremonyStart); }

}  // namespace lq
