#include "pairing/NetworkPairingBootstrapListener.h"

#include <cassert>

#include "identity/TLSIdentity.h"
#include "pairing/CablePairingBootstrapWire.h"
#include "platform/NameTable.h"
#include "platform/crypto/SecureRandom.h"
#include "wireless/NetworkWirelessTLSOptions.h"

namespace lq {
namespace {

using ConnectionKind = net::ConnectionState::Kind;

constexpr NameTable<NetworkCableAssistedPairingError, 4> kErrorNames{{
    {NetworkCableAssistedPairingError::identityUnavailable, "identityUnavailable"},
    {NetworkCableAssistedPairingError::noVerifiedCable, "noVerifiedCable"},
    {NetworkCableAssistedPairingError::timedOut, "timedOut"},
    {NetworkCableAssistedPairingError::failed, "failed"},
}};

void closeListener(const std::shared_ptr<net::Listener>& listener) {
  if (!listener) return;
  listener->setStateHandler(nullptr);
  listener->setNewConnectionHandler(nullptr);
  listener->cancel();
}

}  // namespace

std::string_view rawValue(NetworkCableAssistedPairingError error) { return nameIn(kErrorNames, error); }

NetworkPairingBootstrapListener::NetworkPairingBootstrapListener(
    std::shared_ptr<WirelessTLSIdentityProviding> identityProvider, std::shared_ptr<SerialQueue> queue,
    Environment environment)
    : identityProvider_(std::move(identityProvider)),
      queue_(std::move(queue)),
      advertiser_(environment.advertiser ? std::move(environment.advertiser) : net::ServiceAdvertiser::dnsSd()),
      makeListener_(environment.makeListener ? std::move(environment.makeListener)
                                             : Environment::ListenerFactory(net::Listener::make)),
      clock_(environment.clock ? environment.clock : &Clock::system()),
      random_(environment.random ? environment.random : &crypto::SecureRandom::system()) {}

NetworkPairingBootstrapListener::~NetworkPairingBootstrapListener() {
  closeListener(listener_);
  // A connection still being admitted goes with the listener; one handed on belongs to its
  // ceremony now.
  if (active_ && !active_->finished && active_->connection) active_->connection->cancel();
}

void NetworkPairingBootstrapListener::setOnConnection(ConnectionHandler handler) {
  std::lock_guard lock(handlerLock_);
  onConnection_ = std::move(handler);
}

void NetworkPairingBootstrapListener::setOnFailure(FailureHandler handler) {
  std::lock_guard lock(handlerLock_);
  onFailure_ = std::move(handler);
}

void NetworkPairingBootstrapListener::report(NetworkCableAssistedPairingError error) {
  FailureHandler handler;
  {
    std::lock_guard lock(handlerLock_);
    handler = onFailure_;
  }
  if (handler) handler(error);
}

void NetworkPairingBootstrapListener::setListener(std::shared_ptr<net::Listener> listener) {
  listener_ = std::move(listener);
  listening_.store(listener_ != nullptr);
}

void NetworkPairingBootstrapListener::setActive(std::shared_ptr<Attempt> attempt) {
  active_ = std::move(attempt);
  hasActive_.store(active_ != nullptr);
}

// MARK: Listening

void NetworkPairingBootstrapListener::listen(bool includePeerToPeer) {
  assert(queue_->isCurrent());
  if (listener_) return;
  listeningStarts();
  auto identity = identityProvider_->loadIdentity();
  if (!identity) {
    report(NetworkCableAssistedPairingError::identityUnavailable);
    return;
  }
  std::weak_ptr<NetworkPairingBootstrapListener> weakSelf = weak_from_this();
  auto options = NetworkWirelessTLSOptions::make(
      *identity,
      [weakSelf](const Bytes& leaf) {
        auto self = weakSelf.lock();
        return self && self->acceptsPeer(leaf);
      },
      queue_);
  if (!options) {
    report(NetworkCableAssistedPairingError::identityUnavailable);
    return;
  }
  auto made = makeListener_({parameters(*options, includePeerToPeer), 0, service(), advertiser_});
  auto* listener = std::get_if<std::shared_ptr<net::Listener>>(&made);
  if (!listener || !*listener) {
    report(NetworkCableAssistedPairingError::identityUnavailable);
    return;
  }
  std::weak_ptr<net::Listener> weakListener = *listener;
  (*listener)->setStateHandler([weakSelf, weakListener, includePeerToPeer](const net::ListenerState& state) {
    auto self = weakSelf.lock();
    auto listener = weakListener.lock();
    // A stale listener's states are ignored.
    if (!self || !listener || self->listener_ != listener) return;
    self->listenerStateChanged(state, includePeerToPeer);
  });
  (*listener)->setNewConnectionHandler([weakSelf, weakListener](std::shared_ptr<net::Connection> connection) {
    auto self = weakSelf.lock();
    auto listener = weakListener.lock();
    if (!self || !listener || self->listener_ != listener) {
      connection->cancel();
      return;
    }
    self->connectionArrived(connection);
  });
  setListener(*listener);
  (*listener)->start(queue_);
}

void NetworkPairingBootstrapListener::stopListening() {
  auto listener = std::move(listener_);
  setListener(nullptr);
  closeListener(listener);
}

// MARK: Connections

void NetworkPairingBootstrapListener::admit(const std::shared_ptr<net::Connection>& connection) {
  assert(queue_->isCurrent());
  auto attempt = std::make_shared<Attempt>();
  attempt->id = PairingListenerConnectionID{++lastConnectionID_};
  attempt->connection = connection;
  setActive(attempt);
  std::weak_ptr<NetworkPairingBootstrapListener> weakSelf = weak_from_this();
  std::weak_ptr<Attempt> weakAttempt = attempt;
  attempt->timeout = queue_->asyncAfter(kAdmissionTimeout, [weakSelf, weakAttempt] {
    auto self = weakSelf.lock();
    auto attempt = weakAttempt.lock();
    if (self && attempt) self->timeoutFired(attempt);
  });
  connection->setStateHandler([weakSelf, weakAttempt](const net::ConnectionState& state) {
    auto self = weakSelf.lock();
    auto attempt = weakAttempt.lock();
    if (self && attempt) self->connectionStateChanged(attempt, state);
  });
  connection->start(queue_);
}

void NetworkPairingBootstrapListener::connectionStateChanged(const std::shared_ptr<Attempt>& attempt,
                                                             const net::ConnectionState& state) {
  if (attempt != active_ || attempt->finished) return;
  if (state.kind == ConnectionKind::failed || state.kind == ConnectionKind::cancelled) {
    end(attempt);
    connectionLost(attempt);
  } else if (state.kind == ConnectionKind::ready) {
    connectionReady(attempt);
  }
}

void NetworkPairingBootstrapListener::timeoutFired(const std::shared_ptr<Attempt>& attempt) {
  if (attempt != active_ || attempt->finished) return;
  end(attempt);
  connectionLost(attempt);
  report(NetworkCableAssistedPairingError::timedOut);
}

void NetworkPairingBootstrapListener::end(const std::shared_ptr<Attempt>& attempt) {
  attempt->finished = true;
  if (attempt->timeout) attempt->timeout->cancel();
  if (attempt->connection) attempt->connection->cancel();
  if (active_ == attempt) setActive(nullptr);
}

void NetworkPairingBootstrapListener::dropActiveConnection() {
  if (auto attempt = active_) end(attempt);
}

bool NetworkPairingBootstrapListener::endIfActive(PairingListenerConnectionID id) {
  if (!active_ || active_->id != id) return false;
  end(active_);
  return true;
}

std::optional<NetworkPairingBootstrapListener::PresentedPeer> NetworkPairingBootstrapListener::presentedPeer(
    const net::Connection& connection) {
  auto leaf = NetworkWirelessTLSOptions::leafCredential(connection);
  if (!leaf) return std::nullopt;
  auto fingerprint = ProductionTLSIdentityManager::canonicalPeerFingerprint(*leaf);
  if (!fingerprint) return std::nullopt;
  return PresentedPeer{std::move(*leaf), std::move(*fingerprint)};
}

std::optional<NetworkPairingBootstrapListener::Bootstrap> NetworkPairingBootstrapListener::makeBootstrap() {
  auto identity = identityProvider_->loadIdentity();
  if (!identity) return std::nullopt;
  auto fingerprint = ProductionTLSIdentityManager::canonicalPeerFingerprint(*identity);
  if (!fingerprint) return std::nullopt;
  auto payload = CablePairingBootstrapWire::makeBootstrap(*fingerprint, clock_->now(), *random_);
  if (!payload) return std::nullopt;
  auto frame = CablePairingBootstrapWire::encode(*payload);
  if (!frame) return std::nullopt;
  return Bootstrap{std::move(*payload), std::move(*frame)};
}

// MARK: Sending and hand-over

void NetworkPairingBootstrapListener::sendBootstrap(const std::shared_ptr<Attempt>& attempt, PresentedPeer peer,
                                                    Bootstrap bootstrap) {
  std::weak_ptr<NetworkPairingBootstrapListener> weakSelf = weak_from_this();
  std::weak_ptr<Attempt> weakAttempt = attempt;
  Bytes frame = bootstrap.frame;
  attempt->connection->send(std::move(frame), [weakSelf, weakAttempt, peer = std::move(peer),
                                               bootstrap = std::move(bootstrap)](std::optional<net::NetError> error) {
    auto self = weakSelf.lock();
    auto attempt = weakAttempt.lock();
    if (self && attempt) self->bootstrapSent(attempt, peer, bootstrap, error);
  });
}

void NetworkPairingBootstrapListener::bootstrapSent(const std::shared_ptr<Attempt>& attempt, const PresentedPeer& peer,
                                                    const Bootstrap& bootstrap,
                                                    const std::optional<net::NetError>& error) {
  if (attempt->finished) return;
  attempt->finished = true;
  attempt->timeout->cancel();
  ConnectionHandler handler;
  {
    std::lock_guard lock(handlerLock_);
    handler = onConnection_;
  }
  if (error || !handler) {
    // Nobody could run the ceremony: close the connection rather than keep it as the active
    // one, which would turn every later App away.
    end(attempt);
    handOnFailed(attempt);
    if (error) report(NetworkCableAssistedPairingError::failed);
    return;
  }
  handingOn();
  handler(std::make_shared<NetworkPairingTLSConnection>(peer.certificateDER, peer.fingerprint, attempt->connection),
          bootstrap.payload, attempt->id);
}

}  // namespace lq
