#include "wireless/TrustStorePresentedPeerProvider.h"

#include <algorithm>

#include "identity/TLSIdentity.h"
#include "wireless/PresentedCertificateFingerprints.h"

namespace lq {

std::string describe(const PresentedPeerError& error) {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, NetworkWirelessRuntimeError>)
          return std::string(networkWirelessRuntimeErrorName(e));
        else
          return describe(IdentityError{e});
      },
      error);
}

Result<TrustRecord, PresentedPeerError> TrustStorePresentedPeerProvider::trustedPeer(ByteView certificateDER,
                                                                                     PeerRole requiredRole) {
  auto fingerprint = presentedCertificateFingerprint(certificateDER);
  if (!fingerprint) return failure(fingerprint.error());
  auto records = trustStore_->records();
  if (!records) return failure(records.error());
  for (const TrustRecord& record : *records) {
    if (record.state == TrustRecordState::trusted && record.role == requiredRole && record.peerID == *fingerprint &&
        std::ranges::equal(record.publicCredential, certificateDER))
      return record;
  }
  return failure(NetworkWirelessRuntimeError::peerRejected);
}

}  // namespace lq
