#pragma once
// The wireless recovery listener ("_lumiquill-recover._tcp" in "local.", "Lumiquill
// Recovery"): while some App whose trust record was revoked or tombstoned may come back, it
// admits only an App whose TLS certificate maps to such a record (asked in the handshake and
// again when the connection is ready), sends it a fresh bootstrap and hands the connection on
// for a recovery ceremony.
//
// Admission (RecoveryListenerAdmissionPolicy): one connection at a time; at most five
// failures before authentication within 15 s; then a ceremony budget of one candidate at a
// time that five failed ceremonies or one success close until the next start(). It listens
// with peer-to-peer first and, when that listener fails, once more without.
//
// Threads as for every pairing listener (NetworkPairingBootstrapListener); the record look-up
// runs on the listener's queue.

#include <functional>
#include <memory>
#include <optional>

#include "identity/TrustRecord.h"
#include "pairing/NetworkPairingBootstrapListener.h"
#include "pairing/RecoveryListenerAdmissionPolicy.h"

namespace lq {

class NetworkWirelessRecoveryListener final : public NetworkPairingBootstrapListener {
 public:
  static constexpr const char* kQueueLabel = "Lumiquill.Recovery.Listener";
  static constexpr const char* kServiceType = "_lumiquill-recover._tcp";
  static constexpr const char* kServiceDomain = "local.";
  static constexpr const char* kServiceName = "Lumiquill Recovery";

  // The recoverable record of the App with this fingerprint and exactly this certificate, or
  // nothing. Runs on the listener's queue; must not wait for another queue.
  using RecoverableRecordLookup =
      std::function<std::optional<TrustRecord>(const Bytes& fingerprint, const Bytes& certificateDER)>;

  // Stopped, with both handlers unset.
  static std::shared_ptr<NetworkWirelessRecoveryListener> make(
      std::shared_ptr<WirelessTLSIdentityProviding> identityProvider, RecoverableRecordLookup recoverableRecord,
      std::shared_ptr<SerialQueue> queue, Environment environment = {});

  // Unless it already listens: a fresh admission policy, then listening with peer-to-peer.
  void start();
  // Closes the active connection and the listener and closes the ceremony budget until the
  // next start().
  void stop();
  // The recovery ceremony of the connection handed on as `id` has ended. When that is still
  // the active connection: closes it and ends the candidate's attempt in the budget (a success
  // closes the budget, a failure counts); a success also stops listening. Nothing otherwise: a
  // late report neither closes a newer connection nor counts.
  void recoveryDidFinish(PairingListenerConnectionID id, bool success);

  // The admission policy, for tests: call on the queue (or with the virtual queue idle).
  const RecoveryListenerAdmissionPolicy& admission() const { return admission_; }

 private:
  struct Private {};

 public:
  NetworkWirelessRecoveryListener(Private, std::shared_ptr<WirelessTLSIdentityProviding> identityProvider,
                                  RecoverableRecordLookup recoverableRecord, std::shared_ptr<SerialQueue> queue,
                                  Environment environment);

 private:
  bool acceptsPeer(const Bytes& leafCertificateDER) override;
  net::Parameters parameters(std::shared_ptr<const net::TlsOptions> tls, bool includePeerToPeer) const override;
  net::ServiceDescription service() const override;
  void listenerStateChanged(const net::ListenerState& state, bool includePeerToPeer) override;
  void connectionArrived(const std::shared_ptr<net::Connection>& connection) override;
  void connectionReady(const std::shared_ptr<Attempt>& attempt) override;
  void connectionLost(const std::shared_ptr<Attempt>& attempt) override;
  void handOnFailed(const std::shared_ptr<Attempt>&) override { admission_.countCeremonyFailure(); }

  bool isRecoverable(const Bytes& fingerprint, const Bytes& certificateDER) const;
  std::uint64_t now() const { return clock().uptimeMicros(); }

  const RecoverableRecordLookup recoverableRecord_;
  // Queue only.
  RecoveryListenerAdmissionPolicy admission_;
};

}  // namespace lq
