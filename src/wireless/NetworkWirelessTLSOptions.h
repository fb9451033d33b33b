#pragma once
// The TLS settings every listener of the helper shares: TLS 1.3 only, a client certificate
// required, no tickets, resumption or early data, the helper's identity, and a verification
// hook that pins the App's leaf certificate through a decision function (never a certificate
// authority). Stateless; safe from any thread.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Result.h"
#include "identity/TLSIdentity.h"
#include "platform/Bytes.h"
#include "platform/SerialQueue.h"
#include "platform/net/Connection.h"
#include "platform/net/Tls.h"
#include "wireless/NetworkWirelessRuntimeError.h"

namespace lq {

class NetworkWirelessTLSOptions {
 public:
  NetworkWirelessTLSOptions() = delete;

  // Decides on the DER of the App's leaf certificate; runs on the hook's queue during the
  // handshake.
  using DecisionFunction = std::function<bool(const Bytes& leafCertificateDER)>;
  using RejectionCallback = std::function<void()>;

  // Options with the helper's identity whose hook runs on `queue` (the listener's queue) and
  // asks `verify` with the leaf; a missing leaf or a "no" refuses the handshake, and a "no"
  // also calls `onVerificationRejected` when given. `invalidIdentity` when the identity cannot
  // be made a TLS identity (no options then).
  static Result<std::shared_ptr<const net::TlsOptions>, NetworkWirelessRuntimeError> make(
      const TLSIdentity& identity, DecisionFunction verify, std::shared_ptr<SerialQueue> queue,
      RejectionCallback onVerificationRejected = nullptr);

  // The first certificate of a chain as the handshake presented it; none for an empty chain.
  static std::optional<Bytes> leafCredential(const std::vector<Bytes>& certificateChain);
  // The first certificate of the chain the connection's handshake saw; none without TLS
  // metadata or without a peer certificate.
  static std::optional<Bytes> leafCredential(const net::Connection& connection);

  // True only for TLS metadata of exactly TLS 1.3 without accepted early data.
  static bool negotiatedRequiredProfile(const net::Connection& connection);
};

}  // namespace lq
