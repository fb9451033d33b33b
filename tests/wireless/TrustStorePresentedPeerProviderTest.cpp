#include <gtest/gtest.h>

#include "WirelessTlsFixture.h"
#include "wireless/TrustStorePresentedPeerProvider.h"

namespace lq {
namespace {

using net::testing::TestCredential;

class TrustStorePresentedPeerProviderTest : public ::testing::Test, protected testing::WirelessTlsFixture {
 protected:
  TrustStorePresentedPeerProvider provider_{trustStore_};
  TestCredential app_ = net::testing::makeTestCredential("App");

  static bool rejected(const Result<TrustRecord, PresentedPeerError>& r) {
    return !r && std::holds_alternative<NetworkWirelessRuntimeError>(r.error()) &&
           std::get<NetworkWirelessRuntimeError>(r.error()) == NetworkWirelessRuntimeError::peerRejected;
  }
};

TEST_F(TrustStorePresentedPeerProviderTest, OnlyATrustedRecordOfTheRoleWithTheWholeCertificateMatches) {
  TestCredential reissued = net::testing::reissueTestCredential(app_, "App again");
  struct Case {
    const char* what;
    std::vector<TrustRecord> records;
    bool accepted;
  } cases[] = {
      {"trusted", {recordFor(app_.certificateDER)}, true},
      {"no record", {}, false},
      {"prepared", {recordFor(app_.certificateDER, TrustRecordState::prepared)}, false},
      {"revoked", {recordFor(app_.certificateDER, TrustRecordState::revoked)}, false},
      {"tombstoned", {recordFor(app_.certificateDER, TrustRecordState::tombstoned)}, false},
      {"other role", {recordFor(app_.certificateDER, TrustRecordState::trusted, PeerRole::macServer)}, false},
      {"same key, other certificate bytes", {recordFor(reissued.certificateDER)}, false},
  };
  for (const auto& c : cases) {
    storeRecords(c.records);
    auto result = provider_.trustedPeer(app_.certificateDER, PeerRole::iosClient);
    if (c.accepted) {
      ASSERT_TRUE(result) << c.what;
      EXPECT_EQ(*result, c.records.front()) << c.what;
    } else {
      EXPECT_TRUE(rejected(result)) << c.what;
    }
  }
}

// The Keychain store keeps one record per peer; another store may hold several.
class ListedRecords final : public PeerTrustStoring {
 public:
  explicit ListedRecords(std::vector<TrustRecord> records) : records_(std::move(records)) {}
  Result<std::vector<TrustRecord>, TrustStoreError> records() override { return records_; }
  Result<TrustRecord, TrustStoreError> trustedRecord(ByteView) override { return failure(TrustStoreError::notFound()); }
  Result<void, TrustStoreError> revoke(ByteView) override { return failure(TrustStoreError::notFound()); }
  Result<void, TrustStoreError> prepareForNewCeremony(const TrustRecord&) override {
    return failure(TrustStoreError::corrupt());
  }

 private:
  std::vector<TrustRecord> records_;
};

TEST_F(TrustStorePresentedPeerProviderTest, FirstMatchInStoreOrderWins) {
  TrustRecord first = recordFor(app_.certificateDER);
  TrustRecord second = first;
  second.pairingVersion = 2;
  TrustRecord revoked = first;
  revoked.state = TrustRecordState::revoked;
  revoked.pairingVersion = 3;
  TrustStorePresentedPeerProvider provider(std::make_shared<ListedRecords>(std::vector{revoked, first, second}));
  auto result = provider.trustedPeer(app_.certificateDER, PeerRole::iosClient);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->pairingVersion, 1);
}

TEST_F(TrustStorePresentedPeerProviderTest, FingerprintAndStoreErrorsPassThrough) {
  auto garbage = provider_.trustedPeer(bytesOf("not a certificate"), PeerRole::iosClient);
  ASSERT_FALSE(garbage);
  ASSERT_TRUE(std::holds_alternative<TLSIdentityError>(garbage.error()));
  EXPECT_EQ(std::get<TLSIdentityError>(garbage.error()), TLSIdentityError::invalidCertificate());
  EXPECT_TRUE(keychain_->calls().empty()) << "an unreadable certificate never reaches the store";

  storeRecords({recordFor(app_.certificateDER)});
  keychain_->setStatusForEveryCall(keychain_status::interactionNotAllowed);
  auto locked = provider_.trustedPeer(app_.certificateDER, PeerRole::iosClient);
  ASSERT_FALSE(locked);
  ASSERT_TRUE(std::holds_alternative<TrustStoreError>(locked.error()));
  EXPECT_EQ(std::get<TrustStoreError>(locked.error()), TrustStoreError::locked());
  EXPECT_EQ(describe(locked.error()), "locked");
}

}  // namespace
}  // namespace lq
