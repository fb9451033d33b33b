#include "identity/SelfSignedTLSCertificateProvisioner.h"

#include <string>

#include "platform/Clock.h"

namespace lq {
namespace {

// The macServer profile.
constexpr std::string_view kCommonName = "Lumiquill Mac Helper";
constexpr std::string_view kOrganizationName = "Lumiquill";
constexpr std::string_view kIdentityUri = "urn:lumiquill:identity:mac-helper";

}  // namespace

SelfSignedTLSCertificateProvisioner::SelfSignedTLSCertificateProvisioner()
    : SelfSignedTLSCertificateProvisioner(
          [] { return Clock::system().now(); },
          std::shared_ptr<crypto::SecureRandom>(std::shared_ptr<void>(), &crypto::SecureRandom::system())) {}

SelfSignedTLSCertificateProvisioner::SelfSignedTLSCertificateProvisioner(std::function<Date()> now,
                                                                         std::shared_ptr<crypto::SecureRandom> random)
    : now_(std::move(now)), random_(std::move(random)) {}

Result<Bytes, TLSIdentityError> SelfSignedTLSCertificateProvisioner::certificateDER(
    const crypto::P256PrivateKey& privateKey, TLSIdentityRole role) {
  // The helper never presents a client certificate; that profile belongs to the App.
  if (role != TLSIdentityRole::macServer) return failure(TLSIdentityError::certificateGenerationFailed());

  auto serial = random_->bytes(serialNumberLength);
  if (!serial) return failure(TLSIdentityError::certificateGenerationFailed());
  const Date created = now_();  // read once: both validity times derive from it

  crypto::X509CertificateBuilder builder;
  builder.serialNumber(std::move(*serial))
      .validity(created.adding(-backdating), created.adding(validity))
      .subject({{std::string(crypto::x509_oid::commonName), std::string(kCommonName)},
                {std::string(crypto::x509_oid::organizationName), std::string(kOrganizationName)}})
      .addBasicConstraints(false)
      .addKeyUsage(static_cast<std::uint16_t>(crypto::X509KeyUsage::digitalSignature))
      .addExtendedKeyUsage({std::string(crypto::x509_oid::serverAuth)})
      .addSubjectAltNameUri(std::string(kIdentityUri))
      .addSubjectKeyIdentifier();
  auto certificate = builder.selfSign(privateKey);
  if (!certificate) return failure(TLSIdentityError::certificateGenerationFailed());
  return certificate->der();
}

}  // namespace lq
