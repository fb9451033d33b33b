#pragma once
// Makes the helper's self-signed certificate: X.509 version 3 over the given P-256 key, signed
// with it (ECDSA with SHA-256), valid from a day before its creation for twenty years, named
// "Lumiquill Mac Helper" / "Lumiquill", for TLS server use only.

#include <functional>
#include <memory>

#include "identity/TLSIdentity.h"
#include "platform/Date.h"
#include "platform/crypto/SecureRandom.h"

namespace lq {

class SelfSignedTLSCertificateProvisioner final : public TLSCertificateProvisioning {
 public:
  // 7,300 days of 86,400 seconds: from the creation time to the end of the validity period.
  static constexpr double validity = 630'720'000;
  // notBefore lies this far before the creation time.
  static constexpr double backdating = 86'400;
  static constexpr int serialNumberLength = 20;

  // The system clock and the system's secure generator.
  SelfSignedTLSCertificateProvisioner();
  SelfSignedTLSCertificateProvisioner(std::function<Date()> now, std::shared_ptr<crypto::SecureRandom> random);

  // Any failure on the way, and any role but macServer: `certificateGenerationFailed`.
  Result<Bytes, TLSIdentityError> certificateDER(const crypto::P256PrivateKey& privateKey,
                                                 TLSIdentityRole role) override;

 private:
  std::function<Date()> now_;
  std::shared_ptr<crypto::SecureRandom> random_;
};

}  // namespace lq
