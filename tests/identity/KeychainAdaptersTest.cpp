#include <gtest/gtest.h>

#include <vector>

#include "identity/KeychainAdapters.h"
#include "platform/keychain/InMemoryKeychain.h"

namespace lq {
namespace {

namespace status = keychain_status;
using Call = InMemoryKeychain::Call;

TEST(KeychainStatusMapping, EveryStatusHasOneMeaning) {
  const std::vector<std::pair<KeychainStatus, TrustStoreError>> cases = {
      {status::decode, TrustStoreError::corrupt()},
      {status::interactionNotAllowed, TrustStoreError::locked()},
      {status::authFailed, TrustStoreError::locked()},
      {status::userCanceled, TrustStoreError::locked()},
      {status::itemNotFound, TrustStoreError::storageFailure(status::itemNotFound)},
      {status::duplicateItem, TrustStoreError::storageFailure(status::duplicateItem)},
      {status::io, TrustStoreError::storageFailure(status::io)},
      {status::notAvailable, TrustStoreError::storageFailure(status::notAvailable)},
      {-1, TrustStoreError::storageFailure(-1)},
      {12345, TrustStoreError::storageFailure(12345)},
  };
  for (const auto& [keychainStatus, expected] : cases) {
    EXPECT_EQ(trustStoreErrorForKeychainStatus(keychainStatus), expected) << keychainStatus;
  }
}

class GenericPasswordItemTest : public ::testing::Test {
 protected:
  std::shared_ptr<InMemoryKeychain> keychain_ = std::make_shared<InMemoryKeychain>();
  KeychainTLSCertificateStorage storage_{"app.test.identity", "local-tls-certificate-v1", keychain_};
  const KeychainItemID item_ = KeychainItemID::genericPassword("app.test.identity", "local-tls-certificate-v1");
};

TEST_F(GenericPasswordItemTest, ReadMapsEveryStatus) {
  EXPECT_EQ(storage_.readCertificateDER().value(), std::nullopt);
  keychain_->setContents(item_, bytesOf("der"));
  EXPECT_EQ(storage_.readCertificateDER().value(), bytesOf("der"));

  keychain_->scriptCopySucceedsWithoutData();
  EXPECT_EQ(storage_.readCertificateDER().error(), TrustStoreError::storageFailure(0));

  const std::vector<std::pair<KeychainStatus, TrustStoreError>> failures = {
      {status::decode, TrustStoreError::corrupt()},
      {status::interactionNotAllowed, TrustStoreError::locked()},
      {status::authFailed, TrustStoreError::locked()},
      {status::userCanceled, TrustStoreError::locked()},
      {status::param, TrustStoreError::storageFailure(status::param)},
  };
  for (const auto& [keychainStatus, expected] : failures) {
    keychain_->scriptStatuses(KeychainOperation::copyMatching, {keychainStatus});
    EXPECT_EQ(storage_.readCertificateDER().error(), expected) << keychainStatus;
  }
}

TEST_F(GenericPasswordItemTest, WriteUpdatesAddsAndUpdatesAgainAndMapsFailuresOfEachStep) {
  struct Case {
    const char* name;
    std::vector<KeychainStatus> updates;
    std::vector<KeychainStatus> adds;
    bool seeded;  // an item exists for the acting calls to work on
    std::vector<KeychainOperation> calls;
    std::optional<TrustStoreError> error;
  };
  using Op = KeychainOperation;
  const std::vector<Case> cases = {
      {"existing item", {}, {}, true, {Op::update}, std::nullopt},
      {"no item", {}, {}, false, {Op::update, Op::add}, std::nullopt},
      {"added meanwhile",
       {status::itemNotFound},
       {status::duplicateItem},
       true,
       {Op::update, Op::add, Op::update},
       std::nullopt},
      {"update locked", {status::interactionNotAllowed}, {}, true, {Op::update}, TrustStoreError::locked()},
      {"add refused",
       {},
       {status::diskFull},
       false,
       {Op::update, Op::add},
       TrustStoreError::storageFailure(status::diskFull)},
      {"second update cancelled",
       {status::itemNotFound, status::userCanceled},
       {status::duplicateItem},
       true,
       {Op::update, Op::add, Op::update},
       TrustStoreError::locked()},
      {"second update finds nothing",
       {status::itemNotFound, status::itemNotFound},
       {status::duplicateItem},
       true,
       {Op::update, Op::add, Op::update},
       TrustStoreError::storageFailure(status::itemNotFound)},
  };
  for (const auto& c : cases) {
    keychain_ = std::make_shared<InMemoryKeychain>();
    KeychainTLSCertificateStorage storage("app.test.identity", "local-tls-certificate-v1", keychain_);
    if (c.seeded) keychain_->setContents(item_, bytesOf("old"));
    keychain_->scriptStatuses(KeychainOperation::update, c.updates);
    keychain_->scriptStatuses(KeychainOperation::add, c.adds);

    auto written = storage.replaceCertificateDER(asBytes("new"));
    EXPECT_EQ(written.ok() ? std::nullopt : std::optional(written.error()), c.error) << c.name;
    std::vector<KeychainOperation> operations;
    for (const auto& call : keychain_->calls()) {
      EXPECT_EQ(call.item, item_) << c.name;
      operations.push_back(call.operation);
    }
    EXPECT_EQ(operations, c.calls) << c.name;
    if (!c.error) {
      EXPECT_EQ(keychain_->contents(item_), bytesOf("new")) << c.name;
    }
  }
}

class KeyManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<InMemoryKeychain> keychain_ = std::make_shared<InMemoryKeychain>();
  bool allowed_ = true;
  int unavailableCount_ = 0;
  KeychainIdentityKeyManager manager_{bytesOf("app.test.tls-key-v1"), [this] { return allowed_; },
                                      [this] { ++unavailableCount_; }, keychain_};
  const KeychainItemID item_ = KeychainItemID::privateKey(bytesOf("app.test.tls-key-v1"));
};

TEST_F(KeyManagerTest, LoadMapsEveryStatus) {
  EXPECT_EQ(manager_.loadSigningKey().value(), std::nullopt);

  struct Case {
    KeychainStatus status;
    IdentityError error;
    bool runsHandler;
  };
  const std::vector<Case> cases = {
      {status::interactionNotAllowed, TrustStoreError::locked(), true},
      {status::authFailed, TrustStoreError::locked(), true},
      {status::userCanceled, TrustStoreError::locked(), true},
      {status::decode, TrustStoreError::storageFailure(status::decode), false},
      {status::io, TrustStoreError::storageFailure(status::io), false},
  };
  for (const auto& c : cases) {
    unavailableCount_ = 0;
    keychain_->scriptStatuses(KeychainOperation::copyMatching, {c.status});
    EXPECT_EQ(manager_.loadSigningKey().error(), c.error) << c.status;
    EXPECT_EQ(unavailableCount_, c.runsHandler ? 1 : 0) << c.status;
  }

  keychain_->scriptCopySucceedsWithoutData();
  EXPECT_EQ(manager_.loadSigningKey().error(), IdentityError(TrustStoreError::storageFailure(0)));
  keychain_->setContents(item_, bytesOf("not a key"));
  EXPECT_EQ(manager_.loadSigningKey().error(), IdentityError(TrustStoreError::storageFailure(status::decode)));
}

TEST_F(KeyManagerTest, CreatedKeyIsStoredAsPkcs8AndLoadedBack) {
  auto created = manager_.loadOrCreateSigningKey();
  ASSERT_TRUE(created);
  auto stored = keychain_->contents(item_);
  ASSERT_TRUE(stored);
  EXPECT_EQ(crypto::P256PrivateKey::fromPkcs8Der(*stored)->publicKeyX963(), created->publicKeyX963());

  auto loaded = manager_.loadOrCreateSigningKey();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->publicKeyX963(), created->publicKeyX963());
  EXPECT_EQ(keychain_->calls(), (std::vector<Call>{{KeychainOperation::copyMatching, item_},
                                                   {KeychainOperation::add, item_},
                                                   {KeychainOperation::copyMatching, item_}}));
}

TEST_F(KeyManagerTest, CreationMapsEveryStatus) {
  auto other = crypto::P256PrivateKey::generate().value();
  struct Case {
    const char* name;
    std::vector<KeychainStatus> adds;
    std::optional<Bytes> storedMeanwhile;  // what a duplicate add finds
    std::vector<KeychainStatus> copies;
    std::optional<IdentityError> error;
    bool runsHandler;
  };
  const std::vector<Case> cases = {
      {"locked", {status::interactionNotAllowed}, {}, {}, TrustStoreError::locked(), true},
      {"authentication failed", {status::authFailed}, {}, {}, TrustStoreError::locked(), true},
      {"cancelled", {status::userCanceled}, {}, {}, TrustStoreError::locked(), true},
      {"disk full", {status::diskFull}, {}, {}, TrustStoreError::storageFailure(status::diskFull), false},
      {"decode", {status::decode}, {}, {}, TrustStoreError::storageFailure(status::decode), false},
      {"made meanwhile", {status::duplicateItem}, other.pkcs8Der(), {}, std::nullopt, false},
      {"duplicate but gone",
       {status::duplicateItem},
       std::nullopt,
       {},
       TrustStoreError::storageFailure(status::duplicateItem),
       false},
      {"duplicate, then locked",
       {status::duplicateItem},
       std::nullopt,
       {status::interactionNotAllowed},
       TrustStoreError::locked(),
       true},
  };
  for (const auto& c : cases) {
    keychain_ = std::make_shared<InMemoryKeychain>();
    unavailableCount_ = 0;
    KeychainIdentityKeyManager manager(
        bytesOf("app.test.tls-key-v1"), [] { return true; }, [this] { ++unavailableCount_; }, keychain_);
    if (c.storedMeanwhile) keychain_->setContents(item_, *c.storedMeanwhile);
    keychain_->scriptStatuses(KeychainOperation::add, c.adds);
    keychain_->scriptStatuses(KeychainOperation::copyMatching, c.copies);

    auto created = manager.createSigningKey();
    EXPECT_EQ(created.ok() ? std::nullopt : std::optional(created.error()), c.error) << c.name;
    EXPECT_EQ(unavailableCount_, c.runsHandler ? 1 : 0) << c.name;
    if (created && c.storedMeanwhile) {
      EXPECT_EQ(created->publicKeyX963(), other.publicKeyX963()) << c.name;
    }
  }
}

TEST_F(KeyManagerTest, CreationNotAllowedRunsTheHandlerAndStoresNothing) {
  allowed_ = false;
  EXPECT_EQ(manager_.loadOrCreateSigningKey().error(), IdentityError(LocalIdentityKeyError::creationNotAllowed));
  EXPECT_EQ(unavailableCount_, 1);
  EXPECT_EQ(keychain_->itemCount(), 0u);
}

TEST_F(KeyManagerTest, LoadFailureIsNotTakenForAMissingKey) {
  keychain_->scriptStatuses(KeychainOperation::copyMatching, {status::io});
  EXPECT_EQ(manager_.loadOrCreateSigningKey().error(), IdentityError(TrustStoreError::storageFailure(status::io)));
  EXPECT_EQ(keychain_->itemCount(), 0u);
}

TEST(HelperKeychainNames, FormedFromTheBundleIdentifier) {
  EXPECT_EQ(helper_keychain::trustStoreService("app.lumiquill.helper"), "app.lumiquill.helper.peers");
  EXPECT_EQ(helper_keychain::trustStoreAccount, "paired-peers-v1");
  EXPECT_EQ(helper_keychain::certificateService("app.lumiquill.helper"), "app.lumiquill.helper.identity");
  EXPECT_EQ(helper_keychain::certificateAccount, "local-tls-certificate-v1");
  EXPECT_EQ(helper_keychain::tlsKeyApplicationTag("app.lumiquill.helper"), bytesOf("app.lumiquill.helper.tls-key-v1"));

  auto storage = helper_keychain::makeTrustBlobStorage("app.x", std::make_shared<InMemoryKeychain>());
  EXPECT_EQ(storage->item().service(), "app.x.peers");
  EXPECT_EQ(storage->item().account(), "paired-peers-v1");
}

}  // namespace
}  // namespace lq
