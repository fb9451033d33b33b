#pragma once
// The decision whether a presented certificate belongs to a trusted App: the record must pin
// the whole certificate, not only its key.

#include <memory>
#include <variant>

#include "identity/IdentityError.h"
#include "platform/Result.h"
#include "identity/TrustRecord.h"
#include "identity/TrustStore.h"
#include "identity/TrustStoreError.h"
#include "platform/Bytes.h"
#include "wireless/NetworkWirelessRuntimeError.h"

namespace lq {

// peerRejected when no record matches; the fingerprint's and the store's own errors as they are.
using PresentedPeerError = std::variant<NetworkWirelessRuntimeError, TLSIdentityError, TrustStoreError>;

// "peerRejected", "invalidCertificate", "locked", ...
std::string describe(const PresentedPeerError& error);

class WirelessPresentedPeerTrustProviding {
 public:
  virtual ~WirelessPresentedPeerTrustProviding() = default;
  // The record that trusts the App presenting `certificateDER` in `requiredRole`. Runs
  // synchronously on the caller's thread (the listener queue, inside the handshake).
  virtual Result<TrustRecord, PresentedPeerError> trustedPeer(ByteView certificateDER, PeerRole requiredRole) = 0;
};

class TrustStorePresentedPeerProvider final : public WirelessPresentedPeerTrustProviding {
 public:
  explicit TrustStorePresentedPeerProvider(std::shared_ptr<PeerTrustStoring> trustStore)
      : trustStore_(std::move(trustStore)) {}

  // The first record in store order that is `trusted`, has the required role, the
  // certificate's canonical fingerprint as peerID and exactly these certificate bytes.
  Result<TrustRecord, PresentedPeerError> trustedPeer(ByteView certificateDER, PeerRole requiredRole) override;

 private:
  std::shared_ptr<PeerTrustStoring> trustStore_;
};

}  // namespace lq
