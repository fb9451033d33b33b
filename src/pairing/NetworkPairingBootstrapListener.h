#pragma once
// What the cable-assisted and the recovery pairing listener share: a TLS 1.3 Bonjour listener
// on the listener's own serial queue that takes one App connection at a time, gives it 15 s
// to finish TLS and the admission checks, sends it the bootstrap frame of a fresh bootstrap
// and hands the still-open connection on with that bootstrap and an identity of its own. The
// connection stays the listener's active one until its ceremony's end is reported with that
// identity, or the listener stops. Nothing is ever sent to an App that is turned away: its
// connection is closed.
//
// Threads: start(), stop(), the finish calls and the setters may be called from any thread;
// each only schedules work on the queue and holds the listener weakly. The listener's and the
// connections' handlers, the TLS verification hook, the send completion and the time-out all
// run on the queue, so the state needs no lock; every connection has exactly one outcome
// (handed on, rejected, failed or timed out), guarded by its `finished` flag. The connection
// and failure handlers run on the queue.

#include <atomic>
#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "pairing/PairingQRCode.h"
#include "platform/Bytes.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"
#include "platform/net/Listener.h"
#include "platform/net/ServiceAdvertiser.h"
#include "wireless/ManagedWirelessTLSIdentityProvider.h"
#include "wireless/NetworkPairingTLSConnection.h"

namespace lq {

namespace crypto {
class SecureRandom;
}

// Why a pairing listener gave up on listening or on a connection.
enum class NetworkCableAssistedPairingError {
  identityUnavailable,  // no identity, no TLS identity from it, or no listener
  noVerifiedCable,      // the cable listener's route, TLS profile or identity checks refused
  timedOut,             // 15 s passed before the bootstrap went out
  failed,               // the listener failed, or a recovery check or the frame's send did
};

// "identityUnavailable", "noVerifiedCable", "timedOut", "failed".
std::string_view rawValue(NetworkCableAssistedPairingError error);

// Names one connection that a pairing listener handed on. The flows give it back when that
// connection's ceremony ends (or when they refuse the connection), so that a late report can
// never end a newer connection. Unique for the life of the listener; never 0.
struct PairingListenerConnectionID {
  std::uint64_t value = 0;
  auto operator<=>(const PairingListenerConnectionID&) const = default;
};

// The listeners' collaborators with platform defaults (empty members take them); tests
// replace them.
struct PairingListenerEnvironment {
  using ListenerFactory = std::function<net::ListenerOrError(net::ListenerConfiguration)>;

  std::shared_ptr<net::ServiceAdvertiser> advertiser;  // the DNS-SD advertiser
  ListenerFactory makeListener;                        // net::Listener::make
  const Clock* clock = nullptr;                        // the system clock
  crypto::SecureRandom* random = nullptr;              // the system's secure random source
};

class NetworkPairingBootstrapListener : public std::enable_shared_from_this<NetworkPairingBootstrapListener> {
 public:
  using ConnectionHandler = std::function<void(std::shared_ptr<NetworkPairingTLSConnection> connection,
                                               PairingQRCode bootstrap, PairingListenerConnectionID id)>;
  using FailureHandler = std::function<void(NetworkCableAssistedPairingError)>;
  using Environment = PairingListenerEnvironment;

  // Covers the TLS handshake, the checks and the frame's send.
  static constexpr std::chrono::seconds kAdmissionTimeout{15};

  virtual ~NetworkPairingBootstrapListener();
  NetworkPairingBootstrapListener(const NetworkPairingBootstrapListener&) = delete;
  NetworkPairingBootstrapListener& operator=(const NetworkPairingBootstrapListener&) = delete;

  // Normally set once before start(). Safe from any thread.
  void setOnConnection(ConnectionHandler handler);
  void setOnFailure(FailureHandler handler);

  // Snapshots for tests and diagnostics; any thread.
  bool isListening() const { return listening_.load(); }
  bool hasActiveConnection() const { return hasActive_.load(); }
  const std::shared_ptr<SerialQueue>& queue() const { return queue_; }

 protected:
  // One accepted connection, from acceptance until it is forgotten. Queue only.
  struct Attempt {
    PairingListenerConnectionID id;
    std::shared_ptr<net::Connection> connection;
    bool finished = false;
    std::shared_ptr<WorkItem> timeout;
    bool ceremonyBegan = false;  // the recovery listener's budget admitted it
  };

  // The App as its handshake presented it.
  struct PresentedPeer {
    Bytes certificateDER;
    Bytes fingerprint;
  };

  // What goes out to an admitted App.
  struct Bootstrap {
    PairingQRCode payload;
    Bytes frame;
  };

  NetworkPairingBootstrapListener(std::shared_ptr<WirelessTLSIdentityProviding> identityProvider,
                                  std::shared_ptr<SerialQueue> queue, Environment environment);

  // Runs `work` on the queue while the listener lives.
  template <class Self>
  void onQueue(std::function<void(Self&)> work) {
    std::weak_ptr<Self> weak = std::static_pointer_cast<Self>(shared_from_this());
    queue_->async([weak, work = std::move(work)] {
      if (auto self = weak.lock()) work(*self);
    });
  }

  // Queue only, from here on.

  // Step L: makes the TLS options, the listener and its handlers and starts it; reports
  // identityUnavailable when any of that fails.
  void listen(bool includePeerToPeer);
  // Cancels and forgets the listener.
  void stopListening();
  // Cancels and forgets the active connection, whatever its stage.
  void dropActiveConnection();
  // Makes `connection` the active one: arms the time-out, installs the state handler and
  // starts it.
  void admit(const std::shared_ptr<net::Connection>& connection);
  // Marks the attempt finished, disarms its time-out, cancels its connection and forgets it.
  void end(const std::shared_ptr<Attempt>& attempt);
  // Step S: sends the frame; on success hands the connection on.
  void sendBootstrap(const std::shared_ptr<Attempt>& attempt, PresentedPeer peer, Bootstrap bootstrap);
  // Ends the active connection when `id` names it; false (nothing done) otherwise.
  bool endIfActive(PairingListenerConnectionID id);

  // The App's leaf certificate and its fingerprint; nothing when either is unavailable.
  static std::optional<PresentedPeer> presentedPeer(const net::Connection& connection);
  // A fresh bootstrap for the helper's own fingerprint and its frame; nothing when the
  // identity, the fingerprint, the random source or the frame fails.
  std::optional<Bootstrap> makeBootstrap();
  void report(NetworkCableAssistedPairingError error);
  bool hasListener() const { return listener_ != nullptr; }
  const std::shared_ptr<Attempt>& activeAttempt() const { return active_; }
  const Clock& clock() const { return *clock_; }

  // What each listener decides.
  // The TLS hook's decision on the App's leaf certificate.
  virtual bool acceptsPeer(const Bytes& leafCertificateDER) = 0;
  virtual net::Parameters parameters(std::shared_ptr<const net::TlsOptions> tls, bool includePeerToPeer) const = 0;
  virtual net::ServiceDescription service() const = 0;
  // Step L has begun.
  virtual void listeningStarts() {}
  // A state of the stored listener.
  virtual void listenerStateChanged(const net::ListenerState& state, bool includePeerToPeer) = 0;
  // A new connection on the stored listener: admit() it or cancel it.
  virtual void connectionArrived(const std::shared_ptr<net::Connection>& connection) = 0;
  // The active connection's TLS is ready: check it, then end() it or sendBootstrap().
  virtual void connectionReady(const std::shared_ptr<Attempt>& attempt) = 0;
  // The active connection failed or was cancelled before its outcome, or timed out; it has
  // been ended already.
  virtual void connectionLost(const std::shared_ptr<Attempt>& attempt) = 0;
  // The frame could not be sent, or nobody took the connection; it has been ended already.
  virtual void handOnFailed(const std::shared_ptr<Attempt>&) {}
  // The frame went out; the connection is about to be handed on.
  virtual void handingOn() {}

  const std::shared_ptr<WirelessTLSIdentityProviding> identityProvider_;
  const std::shared_ptr<SerialQueue> queue_;

 private:
  void setListener(std::shared_ptr<net::Listener> listener);
  void setActive(std::shared_ptr<Attempt> attempt);
  void connectionStateChanged(const std::shared_ptr<Attempt>& attempt, const net::ConnectionState& state);
  void timeoutFired(const std::shared_ptr<Attempt>& attempt);
  void bootstrapSent(const std::shared_ptr<Attempt>& attempt, const PresentedPeer& peer, const Bootstrap& bootstrap,
                     const std::optional<net::NetError>& error);

  const std::shared_ptr<net::ServiceAdvertiser> advertiser_;
  const Environment::ListenerFactory makeListener_;
  const Clock* const clock_;
  crypto::SecureRandom* const random_;

  mutable std::mutex handlerLock_;
  ConnectionHandler onConnection_;
  FailureHandler onFailure_;

  // Queue only.
  std::shared_ptr<net::Listener> listener_;
  std::shared_ptr<Attempt> active_;
  std::uint64_t lastConnectionID_ = 0;

  std::atomic<bool> listening_{false};
  std::atomic<bool> hasActive_{false};
};

}  // namespace lq
