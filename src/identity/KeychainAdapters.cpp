#include "identity/KeychainAdapters.h"

#include <array>
#include <utility>

#include "identity/SelfSignedTLSCertificateProvisioner.h"

namespace lq {
namespace {

namespace status = keychain_status;

// Statuses with their own meaning; every other one is a storage failure carrying it.
constexpr std::array<std::pair<KeychainStatus, TrustStoreError::Code>, 4> kStatusMapping = {{
    {status::decode, TrustStoreError::Code::corrupt},
    {status::interactionNotAllowed, TrustStoreError::Code::locked},
    {status::authFailed, TrustStoreError::Code::locked},
    {status::userCanceled, TrustStoreError::Code::locked},
}};

// For the private key: the statuses that mean the Keychain cannot be used now.
constexpr std::array<KeychainStatus, 3> kKeyUnavailableStatuses = {
    status::interactionNotAllowed,
    status::authFailed,
    status::userCanceled,
};

// A storage failure carries what the keychain's last call on this thread met in the file system.
TrustStoreError withSystemError(TrustStoreError error) {
  if (error.code == TrustStoreError::Code::storageFailure) error.systemError = Keychain::lastSystemError();
  return error;
}

}  // namespace

TrustStoreError trustStoreErrorForKeychainStatus(KeychainStatus keychainStatus) {
  for (const auto& [s, code] : kStatusMapping) {
    if (s == keychainStatus) return TrustStoreError{code, 0};
  }
  return TrustStoreError::storageFailure(keychainStatus);
}

// ---- generic-password items

KeychainGenericPasswordItem::KeychainGenericPasswordItem(std::shared_ptr<Keychain> keychain, std::string service,
                                                         std::string account)
    : keychain_(std::move(keychain)), item_(KeychainItemID::genericPassword(std::move(service), std::move(account))) {}

Result<std::optional<Bytes>, TrustStoreError> KeychainGenericPasswordItem::read() const {
  Keychain::setLastSystemError(0);
  auto copied = keychain_->copyMatching(item_);
  if (copied.status == status::success) {
    if (!copied.data) return failure(TrustStoreError::storageFailure(0));
    return std::optional<Bytes>(std::move(*copied.data));
  }
  if (copied.status == status::itemNotFound) return std::optional<Bytes>();
  return failure(withSystemError(trustStoreErrorForKeychainStatus(copied.status)));
}

Result<void, TrustStoreError> KeychainGenericPasswordItem::replace(ByteView bytes) const {
  // Each call starts without a system error, so the one kept is that of the call that failed.
  auto call = [](auto&& operation) {
    Keychain::setLastSystemError(0);
    return operation();
  };
  KeychainStatus result = call([&] { return keychain_->update(item_, bytes); });
  if (result == status::itemNotFound) {
    result = call([&] { return keychain_->add(item_, bytes); });
    // Added by someone else between the update and the add: update that item.
    if (result == status::duplicateItem) result = call([&] { return keychain_->update(item_, bytes); });
  }
  if (result == status::success) return {};
  return failure(withSystemError(trustStoreErrorForKeychainStatus(result)));
}

KeychainTrustBlobStorage::KeychainTrustBlobStorage(std::string service, std::string account,
                                                   std::shared_ptr<Keychain> keychain)
    : item_(std::move(keychain), std::move(service), std::move(account)) {}

KeychainTLSCertificateStorage::KeychainTLSCertificateStorage(std::string service, std::string account,
                                                             std::shared_ptr<Keychain> keychain)
    : item_(std::move(keychain), std::move(service), std::move(account)) {}

// ---- the private key

KeychainIdentityKeyManager::KeychainIdentityKeyManager(Bytes applicationTag, std::function<bool()> creationAllowed,
                                                       std::function<void()> unavailableHandler,
                                                       std::shared_ptr<Keychain> keychain)
    : creationAllowed_(std::move(creationAllowed)),
      unavailableHandler_(std::move(unavailableHandler)),
      keychain_(std::move(keychain)),
      item_(KeychainItemID::privateKey(std::move(applicationTag))) {}

std::optional<TrustStoreError> KeychainIdentityKeyManager::unavailable(KeychainStatus keychainStatus) const {
  for (KeychainStatus s : kKeyUnavailableStatuses) {
    if (s == keychainStatus) {
      if (unavailableHandler_) unavailableHandler_();
      return TrustStoreError::locked();
    }
  }
  return std::nullopt;
}

Result<std::optional<crypto::P256PrivateKey>, IdentityError> KeychainIdentityKeyManager::loadSigningKey() {
  auto copied = keychain_->copyMatching(item_);
  if (copied.status == status::success) {
    if (!copied.data) return failure(TrustStoreError::storageFailure(0));
    auto key = crypto::P256PrivateKey::fromPkcs8Der(*copied.data);
    crypto::wipeSecret(*copied.data);
    // Stored bytes that are no P-256 key are what the Keychain reports as undecodable.
    if (!key) return failure(TrustStoreError::storageFailure(status::decode));
    return std::optional<crypto::P256PrivateKey>(std::move(*key));
  }
  if (copied.status == status::itemNotFound) return std::optional<crypto::P256PrivateKey>();
  if (auto locked = unavailable(copied.status)) return failure(*locked);
  return failure(TrustStoreError::storageFailure(copied.status));
}

Result<crypto::P256PrivateKey, IdentityError> KeychainIdentityKeyManager::createSigningKey() {
  if (creationAllowed_ && !creationAllowed_()) {
    if (unavailableHandler_) unavailableHandler_();
    return failure(LocalIdentityKeyError::creationNotAllowed);
  }
  auto key = crypto::P256PrivateKey::generate();
  if (!key) return failure(TrustStoreError::storageFailure(-1));
  Bytes pkcs8 = key->pkcs8Der();
  if (pkcs8.empty()) return failure(TrustStoreError::storageFailure(-1));
  KeychainStatus added = keychain_->add(item_, pkcs8);
  crypto::wipeSecret(pkcs8);

  if (added == status::success) return std::move(*key);
  if (auto locked = unavailable(added)) return failure(*locked);
  if (added == status::duplicateItem) {
    // Another process made the key first: use that one.
    auto existing = loadSigningKey();
    if (!existing) return failure(existing.error());
    if (!*existing) return failure(TrustStoreError::storageFailure(status::duplicateItem));
    return std::move(**existing);
  }
  return failure(TrustStoreError::storageFailure(added));
}

// ---- the helper's names

namespace helper_keychain {

std::string trustStoreService(std::string_view bundleIdentifier) {
  return std::string(bundleIdentifier) + std::string(trustStoreServiceSuffix);
}

std::string certificateService(std::string_view bundleIdentifier) {
  return std::string(bundleIdentifier) + std::string(certificateServiceSuffix);
}

Bytes tlsKeyApplicationTag(std::string_view bundleIdentifier) {
  return bytesOf(std::string(bundleIdentifier) + std::string(tlsKeyTagSuffix));
}

std::shared_ptr<KeychainTrustBlobStorage> makeTrustBlobStorage(std::string_view bundleIdentifier,
                                                               std::shared_ptr<Keychain> keychain) {
  return std::make_shared<KeychainTrustBlobStorage>(trustStoreService(bundleIdentifier), std::string(trustStoreAccount),
                                                    std::move(keychain));
}

ProductionTLSIdentityManager makeTLSIdentityManager(std::string_view bundleIdentifier,
                                                    std::shared_ptr<Keychain> keychain) {
  return ProductionTLSIdentityManager(
      std::make_shared<KeychainIdentityKeyManager>(
          tlsKeyApplicationTag(bundleIdentifier), [] { return true; }, [] {}, keychain),
      std::make_shared<KeychainTLSCertificateStorage>(certificateService(bundleIdentifier),
                                                      std::string(certificateAccount), keychain),
      std::make_shared<SelfSignedTLSCertificateProvisioner>(), TLSIdentityRole::macServer);
}

}  // namespace helper_keychain

}  // namespace lq
