#pragma once
// The Keychain items of the identity and the trust store, and the one mapping of Keychain
// statuses to TrustStoreError. The adapters keep no state and take no lock; the keychain they
// are given is safe from any thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Result.h"
#include "identity/TLSIdentity.h"
#include "identity/TrustStore.h"
#include "identity/TrustStoreError.h"
#include "platform/keychain/Keychain.h"

namespace lq {

// -26275 (decode) → corrupt; -25308 (interaction not allowed), -25293 (authentication failed)
// and -128 (user cancelled) → locked; every other status → storageFailure with the status.
TrustStoreError trustStoreErrorForKeychainStatus(KeychainStatus status);

// One generic-password item, read and written as every stored blob of the helper is: a write
// updates the item, adds it when there is none, and updates once more when the add finds that
// it appeared meanwhile.
class KeychainGenericPasswordItem {
 public:
  KeychainGenericPasswordItem(std::shared_ptr<Keychain> keychain, std::string service, std::string account);

  const std::string& service() const { return item_.service; }
  const std::string& account() const { return item_.account; }

  // The bytes; nothing when no item is stored; success without data is storageFailure(0).
  Result<std::optional<Bytes>, TrustStoreError> read() const;
  Result<void, TrustStoreError> replace(ByteView bytes) const;
  // Where the keychain keeps the item (Keychain::itemLocation).
  std::optional<std::string> location() const { return keychain_->itemLocation(item_); }

 private:
  std::shared_ptr<Keychain> keychain_;
  KeychainItemID item_;
};

// The trust store's document in one generic-password item.
class KeychainTrustBlobStorage final : public TrustBlobStorage {
 public:
  KeychainTrustBlobStorage(std::string service, std::string account,
                           std::shared_ptr<Keychain> keychain = Keychain::standard());
  Result<std::optional<Bytes>, TrustStoreError> read() override { return item_.read(); }
  Result<void, TrustStoreError> replaceAtomically(ByteView bytes) override { return item_.replace(bytes); }
  std::optional<std::string> location() const override { return item_.location(); }
  const KeychainGenericPasswordItem& item() const { return item_; }

 private:
  KeychainGenericPasswordItem item_;
};

// The helper's certificate in one generic-password item.
class KeychainTLSCertificateStorage final : public TLSCertificateStoring {
 public:
  KeychainTLSCertificateStorage(std::string service, std::string account,
                                std::shared_ptr<Keychain> keychain = Keychain::standard());
  Result<std::optional<Bytes>, TrustStoreError> readCertificateDER() override { return item_.read(); }
  Result<void, TrustStoreError> replaceCertificateDER(ByteView der) override { return item_.replace(der); }
  const KeychainGenericPasswordItem& item() const { return item_; }

 private:
  KeychainGenericPasswordItem item_;
};

// The helper's P-256 private key under an application tag, stored as PKCS#8 (see FileKeychain).
class KeychainIdentityKeyManager final : public LocalIdentityKeyManaging {
 public:
  // `creationAllowed` is asked before a key is made (empty: always yes); `unavailableHandler`
  // runs when the Keychain cannot be used now and when creation is not allowed (empty: nothing).
  KeychainIdentityKeyManager(Bytes applicationTag, std::function<bool()> creationAllowed = {},
                             std::function<void()> unavailableHandler = {},
                             std::shared_ptr<Keychain> keychain = Keychain::standard());

  const Bytes& applicationTag() const { return item_.applicationTag; }

  // itemNotFound: nothing. -25308, -25293 and -128 run the handler, then `locked`. Any other
  // status, -26275 included, is storageFailure with the status; so are stored bytes that are
  // not a P-256 PKCS#8 key (-26275) and success without data (0).
  Result<std::optional<crypto::P256PrivateKey>, IdentityError> loadSigningKey() override;
  // A new key added to the Keychain; when one appeared meanwhile (duplicate item), that one.
  Result<crypto::P256PrivateKey, IdentityError> createSigningKey() override;

 private:
  // The handler's statuses give `locked` after running it; nothing for the others.
  std::optional<TrustStoreError> unavailable(KeychainStatus status) const;

  std::function<bool()> creationAllowed_;
  std::function<void()> unavailableHandler_;
  std::shared_ptr<Keychain> keychain_;
  KeychainItemID item_;
};

// The names of the helper's items, formed from its bundle identifier.
namespace helper_keychain {
inline constexpr std::string_view trustStoreServiceSuffix = ".peers";
inline constexpr std::string_view trustStoreAccount = "paired-peers-v1";
inline constexpr std::string_view certificateServiceSuffix = ".identity";
inline constexpr std::string_view certificateAccount = "local-tls-certificate-v1";
inline constexpr std::string_view tlsKeyTagSuffix = ".tls-key-v1";

std::string trustStoreService(std::string_view bundleIdentifier);
std::string certificateService(std::string_view bundleIdentifier);
Bytes tlsKeyApplicationTag(std::string_view bundleIdentifier);

// The trust store's storage the application delegate builds the store over.
std::shared_ptr<KeychainTrustBlobStorage> makeTrustBlobStorage(std::string_view bundleIdentifier,
                                                               std::shared_ptr<Keychain> keychain);
// The helper's identity manager: its key and certificate items, the self-signed provisioner on
// the system clock, the role macServer. Reads nothing until the identity is first asked for.
ProductionTLSIdentityManager makeTLSIdentityManager(std::string_view bundleIdentifier,
                                                    std::shared_ptr<Keychain> keychain);
}  // namespace helper_keychain

}  // namespace lq
