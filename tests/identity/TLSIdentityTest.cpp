#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "identity/KeychainAdapters.h"
#include "identity/SelfSignedTLSCertificateProvisioner.h"
#include "identity/TLSIdentity.h"
#include "platform/crypto/CryptoFixtures.h"
#include "platform/crypto/Sha256.h"
#include "platform/keychain/InMemoryKeychain.h"

namespace lq {
namespace {

namespace status = keychain_status;
using crypto::P256PrivateKey;
using crypto::X509Certificate;

using crypto::fixtures::hex;
const P256PrivateKey& fixtureKey() { return crypto::fixtures::key(); }

const Date kCreated = Date::fromUnixSeconds(1'800'000'000.4);

// Counts how often it is asked; optionally slow, to widen any race.
class CountingProvisioner final : public TLSCertificateProvisioning {
 public:
  explicit CountingProvisioner(std::shared_ptr<TLSCertificateProvisioning> inner,
                               std::chrono::milliseconds delay = std::chrono::milliseconds(0))
      : inner_(std::move(inner)), delay_(delay) {}
  Result<Bytes, TLSIdentityError> certificateDER(const P256PrivateKey& key, TLSIdentityRole role) override {
    ++calls;
    std::this_thread::sleep_for(delay_);
    return inner_->certificateDER(key, role);
  }
  std::atomic<int> calls{0};

 private:
  std::shared_ptr<TLSCertificateProvisioning> inner_;
  std::chrono::milliseconds delay_;
};

class TLSIdentityTest : public ::testing::Test {
 protected:
  std::shared_ptr<InMemoryKeychain> keychain_ = std::make_shared<InMemoryKeychain>();
  const KeychainItemID keyItem_ = KeychainItemID::privateKey(bytesOf("app.test.tls-key-v1"));
  const KeychainItemID certificateItem_ =
      KeychainItemID::genericPassword("app.test.identity", "local-tls-certificate-v1");
  std::shared_ptr<CountingProvisioner> provisioner_ = makeProvisioner();

  std::shared_ptr<CountingProvisioner> makeProvisioner(std::chrono::milliseconds delay = {}) {
    return std::make_shared<CountingProvisioner>(
        std::make_shared<SelfSignedTLSCertificateProvisioner>(
            [] { return kCreated; },
            std::shared_ptr<crypto::SecureRandom>(std::shared_ptr<void>(), &crypto::SecureRandom::system())),
        delay);
  }
  ProductionTLSIdentityManager manager(std::shared_ptr<TLSCertificateProvisioning> provisioner = nullptr) {
    return ProductionTLSIdentityManager(
        std::make_shared<KeychainIdentityKeyManager>(bytesOf("app.test.tls-key-v1"), nullptr, nullptr, keychain_),
        std::make_shared<KeychainTLSCertificateStorage>("app.test.identity", "local-tls-certificate-v1", keychain_),
        provisioner ? provisioner : provisioner_, TLSIdentityRole::macServer);
  }
};

TEST_F(TLSIdentityTest, FirstUseCreatesKeyAndCertificateThenReusesThem) {
  auto first = manager().loadOrCreateIdentity();
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(keychain_->contents(keyItem_));
  EXPECT_EQ(keychain_->contents(certificateItem_), first->certificateDER());

  auto second = manager().loadOrCreateIdentity();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->certificateDER(), first->certificateDER());
  EXPECT_EQ(second->privateKey().publicKeyX963(), first->privateKey().publicKeyX963());
  EXPECT_EQ(provisioner_->calls, 1);

  auto fingerprint = ProductionTLSIdentityManager::canonicalPeerFingerprint(*first).value();
  EXPECT_EQ(fingerprint.size(), 32u);
  EXPECT_EQ(ProductionTLSIdentityManager::canonicalPeerFingerprint(*second).value(), fingerprint);
  EXPECT_EQ(ProductionTLSIdentityManager::canonicalPeerFingerprint(first->certificateDER()).value(), fingerprint);
  EXPECT_EQ(fingerprint, crypto::toBytes(crypto::sha256(first->privateKey().publicKeyX963())));
}

TEST_F(TLSIdentityTest, CertificateCarriesEveryFieldOfTheHelperProfile) {
  SelfSignedTLSCertificateProvisioner provisioner(
      [] { return kCreated; },
      std::shared_ptr<crypto::SecureRandom>(std::shared_ptr<void>(), &crypto::SecureRandom::system()));
  auto der = provisioner.certificateDER(fixtureKey(), TLSIdentityRole::macServer);
  ASSERT_TRUE(der);
  auto certificate = X509Certificate::fromDer(*der).value();

  EXPECT_EQ(certificate.version(), 3);
  Bytes serial = certificate.serialNumberContent();
  EXPECT_GE(serial.size(), 1u);
  EXPECT_LE(serial.size(), 21u);
  EXPECT_EQ(serial[0] & 0x80, 0) << "positive";
  if (serial.size() > 1) {
    EXPECT_FALSE(serial[0] == 0 && (serial[1] & 0x80) == 0) << "minimal";
  }

  // The clock is read once, both times come from it, each rounded to the whole second.
  EXPECT_EQ(certificate.notBefore()->date, Date::fromUnixSeconds(1.8e9 - 86'400));
  EXPECT_EQ(certificate.notAfter()->date, Date::fromUnixSeconds(1.8e9 + 630'720'000));
  EXPECT_FALSE(certificate.notBefore()->generalized);
  EXPECT_FALSE(certificate.notAfter()->generalized);  // 2047

  // commonName, then organizationName, each its own RDN, both UTF8String; the issuer is equal.
  Bytes name =
      hex("3033311d301b06035504030c144c756d697175696c6c204d61632"
          "048656c70657231123010060355040a0c094c756d697175696c6c");
  EXPECT_EQ(certificate.subjectDer(), name);
  EXPECT_EQ(certificate.issuerDer(), certificate.subjectDer());

  auto extensions = certificate.extensions();
  ASSERT_EQ(extensions.size(), 5u);
  const std::vector<std::pair<std::string_view, Bytes>> expected = {
      {crypto::x509_oid::basicConstraints, hex("3000")},
      {crypto::x509_oid::keyUsage, hex("03020780")},
      {crypto::x509_oid::extendedKeyUsage, hex("300a06082b06010505070301")},
      {crypto::x509_oid::subjectAltName,
       hex("3023862175726e3a6c756d697175696c6c3a6964656e746974793a6d61632d68656c706572")},
      {crypto::x509_oid::subjectKeyIdentifier, hex("0414" + std::string(crypto::fixtures::kPointSha1Hex))},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(extensions[i].oid, expected[i].first) << i;
    EXPECT_FALSE(extensions[i].critical) << i;
    EXPECT_EQ(extensions[i].value, expected[i].second) << i;
  }

  const Bytes ecdsaWithSha256 = hex("300a06082a8648ce3d040302");
  EXPECT_EQ(certificate.tbsSignatureAlgorithmDer(), ecdsaWithSha256);
  EXPECT_EQ(certificate.signatureAlgorithmDer(), ecdsaWithSha256);
  EXPECT_TRUE(
      fixtureKey().publicKey().verifyEcdsaSha256Der(certificate.tbsCertificateDer(), certificate.signatureValue()));
  EXPECT_EQ(certificate.p256PublicKey()->x963(), fixtureKey().publicKeyX963());
}

TEST_F(TLSIdentityTest, SerialNumberComesFromTwentySecureRandomBytes) {
  struct Case {
    Bytes random;
    Bytes content;
  };
  Bytes topBitSet(20, 0x01);
  topBitSet[0] = 0x80;
  Bytes leadingZeros(20, 0x00);
  leadingZeros[19] = 0x7f;
  Bytes topBitSetContent(21, 0x01);
  topBitSetContent[0] = 0x00;
  topBitSetContent[1] = 0x80;
  const std::vector<Case> cases = {
      {topBitSet, topBitSetContent},
      {leadingZeros, Bytes{0x7f}},
      {Bytes(20, 0x42), Bytes(20, 0x42)},
  };
  for (const auto& c : cases) {
    auto random = std::make_shared<crypto::ScriptedSecureRandom>(c.random);
    SelfSignedTLSCertificateProvisioner provisioner([] { return kCreated; }, random);
    auto der = provisioner.certificateDER(fixtureKey(), TLSIdentityRole::macServer);
    ASSERT_TRUE(der) << toHex(c.random);
    EXPECT_EQ(X509Certificate::fromDer(*der)->serialNumberContent(), c.content) << toHex(c.random);
    EXPECT_EQ(random->available(), 0u);
  }
}

TEST_F(TLSIdentityTest, ProvisionerFailuresAreCertificateGenerationFailures) {
  auto failing = std::make_shared<crypto::ScriptedSecureRandom>();
  failing->appendFailure();
  auto zero = std::make_shared<crypto::ScriptedSecureRandom>(Bytes(20, 0));
  auto plenty = std::make_shared<crypto::ScriptedSecureRandom>(Bytes(20, 1));
  struct Case {
    const char* name;
    std::shared_ptr<crypto::SecureRandom> random;
    Date now;
    TLSIdentityRole role;
  };
  const std::vector<Case> cases = {
      {"random source fails", failing, kCreated, TLSIdentityRole::macServer},
      {"all-zero serial", zero, kCreated, TLSIdentityRole::macServer},
      {"time past year 9999", plenty, Date::fromUnixSeconds(253402300799.0), TLSIdentityRole::macServer},
      {"client role", plenty, kCreated, TLSIdentityRole::iosClient},
  };
  for (const auto& c : cases) {
    SelfSignedTLSCertificateProvisioner provisioner([now = c.now] { return now; }, c.random);
    auto der = provisioner.certificateDER(fixtureKey(), c.role);
    ASSERT_FALSE(der) << c.name;
    EXPECT_EQ(der.error(), TLSIdentityError::certificateGenerationFailed()) << c.name;
  }
}

TEST_F(TLSIdentityTest, ExpiredCertificateIsStillUsed) {
  auto old = std::make_shared<SelfSignedTLSCertificateProvisioner>(
      [] { return Date::fromUnixSeconds(0); },  // valid until 1989
      std::shared_ptr<crypto::SecureRandom>(std::shared_ptr<void>(), &crypto::SecureRandom::system()));
  auto first = manager(old).loadOrCreateIdentity();
  ASSERT_TRUE(first);
  auto again = manager().loadOrCreateIdentity();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->certificateDER(), first->certificateDER());
  EXPECT_EQ(provisioner_->calls, 0);
}

TEST_F(TLSIdentityTest, StoredCertificateThatDoesNotFitIsNeverReplaced) {
  ASSERT_TRUE(manager().loadOrCreateIdentity());
  auto otherKey = P256PrivateKey::generate().value();
  SelfSignedTLSCertificateProvisioner provisioner;
  Bytes foreign = provisioner.certificateDER(otherKey, TLSIdentityRole::macServer).value();

  struct Case {
    const char* name;
    Bytes stored;
    TLSIdentityError error;
  };
  const std::vector<Case> cases = {
      {"certificate of another key", foreign, TLSIdentityError::certificateKeyMismatch()},
      {"not a certificate", bytesOf("not a certificate"), TLSIdentityError::invalidCertificate()},
      {"empty", Bytes{}, TLSIdentityError::invalidCertificate()},
  };
  for (const auto& c : cases) {
    keychain_->setContents(certificateItem_, c.stored);
    auto identity = manager().loadOrCreateIdentity();
    ASSERT_FALSE(identity) << c.name;
    EXPECT_EQ(identity.error(), IdentityError(c.error)) << c.name;
    EXPECT_EQ(keychain_->contents(certificateItem_), c.stored) << c.name;
  }
  EXPECT_EQ(provisioner_->calls, 1);
}

TEST_F(TLSIdentityTest, CertificateIsStoredOnlyAfterItFitsTheKey) {
  // A provisioner that signs for the wrong key: assembly fails and nothing is stored.
  class WrongKeyProvisioner final : public TLSCertificateProvisioning {
   public:
    Result<Bytes, TLSIdentityError> certificateDER(const P256PrivateKey&, TLSIdentityRole role) override {
      return SelfSignedTLSCertificateProvisioner().certificateDER(P256PrivateKey::generate().value(), role);
    }
  };
  auto identity = manager(std::make_shared<WrongKeyProvisioner>()).loadOrCreateIdentity();
  ASSERT_FALSE(identity);
  EXPECT_EQ(identity.error(), IdentityError(TLSIdentityError::certificateKeyMismatch()));
  EXPECT_FALSE(keychain_->contents(certificateItem_));
}

TEST_F(TLSIdentityTest, FailedStoreFailsTheCallAndTheNextCallBuildsAgain) {
  keychain_->scriptStatuses(KeychainOperation::update, {status::interactionNotAllowed});
  auto failed = manager().loadOrCreateIdentity();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), IdentityError(TrustStoreError::locked()));
  EXPECT_FALSE(keychain_->contents(certificateItem_));

  auto retried = manager().loadOrCreateIdentity();
  ASSERT_TRUE(retried);
  EXPECT_EQ(provisioner_->calls, 2);
  EXPECT_EQ(keychain_->contents(certificateItem_), retried->certificateDER());
}

TEST_F(TLSIdentityTest, KeychainFailuresPassThrough) {
  keychain_->setStatusForEveryCall(status::authFailed);
  EXPECT_EQ(manager().loadOrCreateIdentity().error(), IdentityError(TrustStoreError::locked()));
  keychain_->setStatusForEveryCall(std::nullopt);

  ASSERT_TRUE(manager().loadOrCreateIdentity());
  keychain_->scriptStatuses(KeychainOperation::copyMatching, {status::success, status::decode});
  EXPECT_EQ(manager().loadOrCreateIdentity().error(), IdentityError(TrustStoreError::corrupt()));
}

TEST_F(TLSIdentityTest, SimultaneousFirstUsesMakeOneKeyAndOneCertificate) {
  auto slow = makeProvisioner(std::chrono::milliseconds(20));
  constexpr int kThreads = 6;
  std::vector<Bytes> certificates(kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      auto identity = manager(slow).loadOrCreateIdentity();
      ASSERT_TRUE(identity);
      certificates[i] = identity->certificateDER();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(slow->calls, 1);
  for (const auto& certificate : certificates) EXPECT_EQ(certificate, certificates[0]);
  EXPECT_EQ(keychain_->contents(certificateItem_), certificates[0]);
  EXPECT_TRUE(manager().loadOrCreateIdentity());
}

TEST(CanonicalPeerFingerprint, DependsOnlyOnTheKey) {
  SelfSignedTLSCertificateProvisioner provisioner;
  Bytes a = provisioner.certificateDER(fixtureKey(), TLSIdentityRole::macServer).value();
  Bytes b = provisioner.certificateDER(fixtureKey(), TLSIdentityRole::macServer).value();
  ASSERT_NE(a, b);  // other serial numbers
  auto fingerprint = ProductionTLSIdentityManager::canonicalPeerFingerprint(a).value();
  EXPECT_EQ(ProductionTLSIdentityManager::canonicalPeerFingerprint(b).value(), fingerprint);
  EXPECT_EQ(toHex(fingerprint), crypto::fixtures::kPointSha256Hex);

  auto identity = ProductionTLSIdentityManager::assemble(a, fixtureKey()).value();
  EXPECT_EQ(ProductionTLSIdentityManager::canonicalPeerFingerprint(identity).value(), fingerprint);
}

TEST(CanonicalPeerFingerprint, RefusesWhatIsNotACertificate) {
  Bytes der = SelfSignedTLSCertificateProvisioner().certificateDER(fixtureKey(), TLSIdentityRole::macServer).value();
  der.push_back(0);
  for (const Bytes& bytes : {Bytes{}, bytesOf("certificate"), der}) {
    auto fingerprint = ProductionTLSIdentityManager::canonicalPeerFingerprint(bytes);
    ASSERT_FALSE(fingerprint);
    EXPECT_EQ(fingerprint.error(), TLSIdentityError::invalidCertificate());
  }
}

TEST(CanonicalPeerFingerprint, EveryKindOfKeyHasOne) {
  auto ed25519 = ProductionTLSIdentityManager::canonicalPeerFingerprint(
      crypto::fixtures::hex(crypto::fixtures::kEd25519CertificateHex));
  ASSERT_TRUE(ed25519);
  EXPECT_EQ(toHex(*ed25519), crypto::fixtures::kEd25519PublicKeySha256Hex);
  auto dsa = ProductionTLSIdentityManager::canonicalPeerFingerprint(
      crypto::fixtures::hex(crypto::fixtures::kDsaCertificateHex));
  ASSERT_TRUE(dsa);
  EXPECT_EQ(*dsa, crypto::toBytes(crypto::sha256(crypto::fixtures::hex(crypto::fixtures::kDsaPublicKeyBitsHex))));
}

TEST(CanonicalPeerFingerprint, AKeyWithoutExternalRepresentationIsCertificateUnavailable) {
  const Bytes unnamed = crypto::fixtures::hex(crypto::fixtures::kUnnamedCurveCertificateHex);
  auto fingerprint = ProductionTLSIdentityManager::canonicalPeerFingerprint(unnamed);
  ASSERT_FALSE(fingerprint);
  EXPECT_EQ(fingerprint.error(), TLSIdentityError::certificateUnavailable());
  auto assembled = ProductionTLSIdentityManager::assemble(unnamed, fixtureKey());
  ASSERT_FALSE(assembled);
  EXPECT_EQ(assembled.error(), TLSIdentityError::certificateUnavailable());
  // A key of another kind is simply another key.
  auto ed25519 = ProductionTLSIdentityManager::assemble(crypto::fixtures::hex(crypto::fixtures::kEd25519CertificateHex),
                                                        fixtureKey());
  ASSERT_FALSE(ed25519);
  EXPECT_EQ(ed25519.error(), TLSIdentityError::certificateKeyMismatch());
}

TEST(HelperTLSIdentityManager, KeepsItsItemsUnderTheBundleIdentifiersNames) {
  auto keychain = std::make_shared<InMemoryKeychain>();
  auto identity = helper_keychain::makeTLSIdentityManager("app.lumiquill.helper", keychain).loadOrCreateIdentity();
  ASSERT_TRUE(identity);
  EXPECT_TRUE(keychain->contents(KeychainItemID::privateKey(bytesOf("app.lumiquill.helper.tls-key-v1"))));
  EXPECT_EQ(
      keychain->contents(KeychainItemID::genericPassword("app.lumiquill.helper.identity", "local-tls-certificate-v1")),
      identity->certificateDER());
  EXPECT_EQ(keychain->itemCount(), 2u);
}

}  // namespace
}  // namespace lq
