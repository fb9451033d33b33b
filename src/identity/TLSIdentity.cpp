#include "identity/TLSIdentity.h"

#include <algorithm>
#include <mutex>

#include "platform/crypto/Sha256.h"

namespace lq {
namespace {

// Serialises every loadOrCreateIdentity() of the process. Without it two first uses at once
// (the main thread and a pairing listener's queue) could each make a key and a certificate, and
// the certificate that stays stored might fit neither key, failing every later use for good.
std::mutex& identityLock() {
  static std::mutex* const lock = new std::mutex();
  return *lock;
}

}  // namespace

std::string_view rawValue(TLSIdentityRole role) {
  switch (role) {
    case TLSIdentityRole::macServer: return "macServer";
    case TLSIdentityRole::iosClient: return "iosClient";
  }
  return {};
}

Result<crypto::P256PrivateKey, IdentityError> LocalIdentityKeyManaging::loadOrCreateSigningKey() {
  auto loaded = loadSigningKey();
  if (!loaded) return failure(loaded.error());
  if (*loaded) return std::move(**loaded);
  return createSigningKey();
}

ProductionTLSIdentityManager::ProductionTLSIdentityManager(std::shared_ptr<LocalIdentityKeyManaging> keyManager,
                                                           std::shared_ptr<TLSCertificateStoring> certificateStorage,
                                                           std::shared_ptr<TLSCertificateProvisioning> provisioner,
                                                           TLSIdentityRole role)
    : keyManager_(std::move(keyManager)),
      certificateStorage_(std::move(certificateStorage)),
      provisioner_(std::move(provisioner)),
      role_(role) {}

Result<TLSIdentity, IdentityError> ProductionTLSIdentityManager::loadOrCreateIdentity() const {
  std::lock_guard lock(identityLock());

  auto key = keyManager_->loadOrCreateSigningKey();
  if (!key) return failure(key.error());

  auto stored = certificateStorage_->readCertificateDER();
  if (!stored) return failure(stored.error());
  if (*stored) {
    auto identity = assemble(**stored, *key);
    if (!identity) return failure(identity.error());
    return std::move(*identity);
  }

  auto der = provisioner_->certificateDER(*key, role_);
  if (!der) return failure(der.error());
  // Assembled first: a certificate that does not fit the key never reaches the Keychain.
  auto identity = assemble(*der, *key);
  if (!identity) return failure(identity.error());
  auto written = certificateStorage_->replaceCertificateDER(*der);
  if (!written) return failure(written.error());
  return std::move(*identity);
}

Result<TLSIdentity, TLSIdentityError> ProductionTLSIdentityManager::assemble(ByteView certificateDER,
                                                                             const crypto::P256PrivateKey& privateKey) {
  auto certificate = crypto::X509Certificate::fromDer(certificateDER);
  if (!certificate) return failure(TLSIdentityError::invalidCertificate());
  if (!certificate->hasPublicKey()) return failure(TLSIdentityError::certificateKeyMismatch());
  auto certificateKey = certificate->publicKeyExternalRepresentation();
  if (!certificateKey) return failure(TLSIdentityError::certificateUnavailable());
  const auto& ownKey = privateKey.publicKeyX963();
  if (!std::equal(certificateKey->begin(), certificateKey->end(), ownKey.begin(), ownKey.end())) {
    return failure(TLSIdentityError::certificateKeyMismatch());
  }
  return TLSIdentity(std::move(*certificate), privateKey);
}

Result<Bytes, TLSIdentityError> ProductionTLSIdentityManager::canonicalPeerFingerprint(ByteView certificateDER) {
  auto certificate = crypto::X509Certificate::fromDer(certificateDER);
  if (!certificate) return failure(TLSIdentityError::invalidCertificate());
  if (!certificate->hasPublicKey()) return failure(TLSIdentityError::invalidCertificate());
  auto key = certificate->publicKeyExternalRepresentation();
  if (!key) return failure(TLSIdentityError::certificateUnavailable());
  return crypto::toBytes(crypto::sha256(*key));
}

Result<Bytes, TLSIdentityError> ProductionTLSIdentityManager::canonicalPeerFingerprint(const TLSIdentity& identity) {
  return canonicalPeerFingerprint(identity.certificateDER());
}

}  // namespace lq
