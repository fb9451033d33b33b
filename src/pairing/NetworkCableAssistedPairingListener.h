#pragma once
// The cable-assisted pairing listener ("_lumiquill-pair._tcp", "Lumiquill Cable Pairing"):
// while the helper has a verified cable to an App, it admits an App connection only when its
// route is that cable's direct link, sends it a fresh bootstrap and hands the connection on,
// so that an App plugged in by cable can be paired for wireless use without a QR code. Any
// client certificate with a fingerprint passes TLS: the ceremony decides about trust.
//
// Each stage is logged ("cable.pair helper stage=…", category "CablePairing"). Threads as for
// every pairing listener (NetworkPairingBootstrapListener).

#include <functional>
#include <memory>

#include "pairing/NetworkPairingBootstrapListener.h"
#include "platform/net/Path.h"

namespace lq {

// What the cable lifecycle drives.
class HelperCablePairingListening {
 public:
  virtual ~HelperCablePairingListening() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
};

class NetworkCableAssistedPairingListener final : public NetworkPairingBootstrapListener,
                                                  public HelperCablePairingListening {
 public:
  static constexpr const char* kQueueLabel = "Lumiquill.CablePairing.Listener";
  static constexpr const char* kServiceType = "_lumiquill-pair._tcp";
  static constexpr const char* kServiceName = "Lumiquill Cable Pairing";

  // Whether a connection's path is the cable's direct link (CablePairingRouteCheck).
  using RouteVerifier = std::function<bool(const net::Path&)>;

  // Stopped, with both handlers unset.
  static std::shared_ptr<NetworkCableAssistedPairingListener> make(
      std::shared_ptr<WirelessTLSIdentityProviding> identityProvider, RouteVerifier routeVerifier,
      std::shared_ptr<SerialQueue> queue, Environment environment = {});

  // Starts listening unless it already listens.
  void start() override;
  // Closes the active connection, whatever its stage, and the listener.
  void stop() override;
  // The ceremony of the connection handed on as `id` has ended, whatever its outcome: closes
  // it when it is still the active connection; nothing otherwise (a late report).
  void pairingDidFinish(PairingListenerConnectionID id);

 private:
  struct Private {};

 public:
  NetworkCableAssistedPairingListener(Private, std::shared_ptr<WirelessTLSIdentityProviding> identityProvider,
                                      RouteVerifier routeVerifier, std::shared_ptr<SerialQueue> queue,
                                      Environment environment);

 private:
  bool acceptsPeer(const Bytes& leafCertificateDER) override;
  net::Parameters parameters(std::shared_ptr<const net::TlsOptions> tls, bool includePeerToPeer) const override;
  net::ServiceDescription service() const override;
  void listeningStarts() override;
  void listenerStateChanged(const net::ListenerState& state, bool includePeerToPeer) override;
  void connectionArrived(const std::shared_ptr<net::Connection>& connection) override;
  void connectionReady(const std::shared_ptr<Attempt>& attempt) override;
  void connectionLost(const std::shared_ptr<Attempt>&) override {}
  void handingOn() override;

  // Logs `line` at error level, ends the attempt and reports noVerifiedCable.
  void reject(const std::shared_ptr<Attempt>& attempt, std::string_view line);

  const RouteVerifier routeVerifier_;
};

}  // namespace lq
