#pragma once
// The helper's TLS identity: a P-256 private key in the Keychain and a self-signed X.509
// certificate over it in a second Keychain item, loaded (and made the first time) on demand,
// and the canonical fingerprint by which the helper names itself and every App.

#include <memory>
#include <optional>
#include <string_view>

#include "identity/IdentityError.h"
#include "platform/Bytes.h"
#include "platform/Result.h"
#include "platform/crypto/P256.h"
#include "platform/crypto/X509Certificate.h"

namespace lq {

enum class TLSIdentityRole { macServer, iosClient };
std::string_view rawValue(TLSIdentityRole role);

// A certificate together with the private key of its public key, ready to be the local
// identity of a TLS listener. Made only by ProductionTLSIdentityManager::assemble.
class TLSIdentity {
 public:
  const crypto::X509Certificate& certificate() const { return certificate_; }
  const Bytes& certificateDER() const { return certificate_.der(); }
  const crypto::P256PrivateKey& privateKey() const { return privateKey_; }

 private:
  friend class ProductionTLSIdentityManager;
  TLSIdentity(crypto::X509Certificate certificate, crypto::P256PrivateKey privateKey)
      : certificate_(std::move(certificate)), privateKey_(std::move(privateKey)) {}
  crypto::X509Certificate certificate_;
  crypto::P256PrivateKey privateKey_;
};

// The helper's private signing key.
class LocalIdentityKeyManaging {
 public:
  virtual ~LocalIdentityKeyManaging() = default;
  // The stored key, or nothing when none is stored.
  virtual Result<std::optional<crypto::P256PrivateKey>, IdentityError> loadSigningKey() = 0;
  // Makes and stores a new key.
  virtual Result<crypto::P256PrivateKey, IdentityError> createSigningKey() = 0;
  // The stored key; a new one when none is stored. A failure to load is passed on.
  Result<crypto::P256PrivateKey, IdentityError> loadOrCreateSigningKey();
};

// The stored certificate.
class TLSCertificateStoring {
 public:
  virtual ~TLSCertificateStoring() = default;
  virtual Result<std::optional<Bytes>, TrustStoreError> readCertificateDER() = 0;
  virtual Result<void, TrustStoreError> replaceCertificateDER(ByteView der) = 0;
};

// Makes a certificate for a key.
class TLSCertificateProvisioning {
 public:
  virtual ~TLSCertificateProvisioning() = default;
  virtual Result<Bytes, TLSIdentityError> certificateDER(const crypto::P256PrivateKey& privateKey,
                                                         TLSIdentityRole role) = 0;
};

// Keeps nothing but its collaborators: every call reads the Keychain again. Safe from any
// thread.
class ProductionTLSIdentityManager {
 public:
  ProductionTLSIdentityManager(std::shared_ptr<LocalIdentityKeyManaging> keyManager,
                               std::shared_ptr<TLSCertificateStoring> certificateStorage,
                               std::shared_ptr<TLSCertificateProvisioning> provisioner, TLSIdentityRole role);

  // The key (created when missing) with the stored certificate; when no certificate is stored,
  // a new one is made, assembled with the key and only then stored. A stored certificate is
  // never replaced or renewed: one that does not parse or does not fit the key fails every
  // call the same way. One process-wide lock serialises all calls, so that two first uses at
  // once make one key and one certificate.
  Result<TLSIdentity, IdentityError> loadOrCreateIdentity() const;

  // `invalidCertificate` when the DER does not parse; `certificateKeyMismatch` when its key
  // cannot be taken or differs from the private key's; `certificateUnavailable` when its key
  // has no external representation.
  static Result<TLSIdentity, TLSIdentityError> assemble(ByteView certificateDER,
                                                        const crypto::P256PrivateKey& privateKey);

  // SHA-256 of the external representation of the certificate's public key (32 bytes; for
  // P-256 the 65-byte uncompressed point, for Ed25519 the 32 raw bytes; every kind of key the
  // certificate layer decodes has one). `invalidCertificate` when the DER does not parse or its
  // key cannot be decoded; `certificateUnavailable` when the key has no external
  // representation.
  static Result<Bytes, TLSIdentityError> canonicalPeerFingerprint(ByteView certificateDER);
  static Result<Bytes, TLSIdentityError> canonicalPeerFingerprint(const TLSIdentity& identity);

 private:
  std::shared_ptr<LocalIdentityKeyManaging> keyManager_;
  std::shared_ptr<TLSCertificateStoring> certificateStorage_;
  std::shared_ptr<TLSCertificateProvisioning> provisioner_;
  TLSIdentityRole role_;
};

}  // namespace lq
