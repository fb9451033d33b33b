#include <gtest/gtest.h>

#include <cerrno>

#include "identity/testing/FakePeerTrustStore.h"
#include "pairing/PairingTestSupport.h"
#include "pairing/PairingTrustWriter.h"
#include "platform/Logger.h"
#include "platform/crypto/Sha256.h"

namespace lq {
namespace {

using testing::FakePeerTrustStore;
using Calls = std::vector<std::string>;

class PairingTrustWriterTest : public ::testing::Test {
 protected:
  const Bytes credential_ = {0x30, 0x82, 0x01, 0x0a};
  const Bytes fingerprint_ = Bytes(32, 0xaa);
  const Date createdAt_{790'000'000.25};
  const Bytes transcript_ = testing::validTranscript().canonicalBytes();
  std::shared_ptr<FakePeerTrustStore> store_ = std::make_shared<FakePeerTrustStore>();
  PairingTrustStoreWriter writer_{store_, credential_, fingerprint_, createdAt_};

  TrustRecord expectedRecord(TrustRecordState state) const {
    TrustRecord r;
    r.version = 1;
    r.peerID = fingerprint_;
    r.role = PeerRole::iosClient;
    r.publicCredential = credential_;
    r.pairingVersion = 1;
    r.createdAt = createdAt_;
    r.state = state;
    r.ceremonyID = crypto::toBytes(crypto::sha256(transcript_));
    return r;
  }
};

TEST_F(PairingTrustWriterTest, PreparesActivatesAndKeepsTheRecord) {
  ASSERT_TRUE(writer_.prepare(fingerprint_, transcript_));
  EXPECT_TRUE(writer_.wroteRecord());
  EXPECT_EQ(store_->storedRecords(), std::vector{expectedRecord(TrustRecordState::prepared)});

  ASSERT_TRUE(writer_.activate());
  EXPECT_TRUE(writer_.wroteRecord());
  EXPECT_EQ(store_->storedRecords(), std::vector{expectedRecord(TrustRecordState::trusted)});
}

TEST_F(PairingTrustWriterTest, RollBackTombstonesWhatItWroteEvenWhenTrusted) {
  ASSERT_TRUE(writer_.prepare(fingerprint_, transcript_));
  ASSERT_TRUE(writer_.activate());
  writer_.rollback();
  EXPECT_FALSE(writer_.wroteRecord());
  EXPECT_EQ(store_->storedRecords(), std::vector{expectedRecord(TrustRecordState::tombstoned)});
  store_->calls.clear();
  writer_.rollback();
  EXPECT_EQ(store_->calls, Calls{});
}

TEST_F(PairingTrustWriterTest, RefusesAnotherAppOrNoTranscriptWithoutTouchingTheStore) {
  EXPECT_EQ(writer_.prepare(Bytes(32, 0xab), transcript_).error(),
            PairingTrustWriteError(PairingWireCodecError::malformed));
  EXPECT_EQ(writer_.prepare(fingerprint_, Bytes{}).error(), PairingTrustWriteError(PairingWireCodecError::malformed));
  EXPECT_EQ(store_->calls, Calls{});
  EXPECT_FALSE(writer_.wroteRecord());
}

TEST_F(PairingTrustWriterTest, WithoutAPreparedRecordActivateFailsAndRollBackDoesNothing) {
  EXPECT_EQ(writer_.activate().error(), TrustStoreError::notFound());
  writer_.rollback();
  EXPECT_EQ(store_->calls, Calls{});

  // A prepare that the store refused leaves nothing to activate or roll back either.
  TrustRecord existing = expectedRecord(TrustRecordState::trusted);
  existing.ceremonyID = Bytes(32, 0x01);
  store_->setRecords({existing});
  EXPECT_EQ(writer_.prepare(fingerprint_, transcript_).error(), PairingTrustWriteError(TrustStoreError::corrupt()));
  EXPECT_EQ(writer_.activate().error(), TrustStoreError::notFound());
  writer_.rollback();
  EXPECT_EQ(store_->calls, Calls{"prepare"});
  EXPECT_EQ(store_->storedRecords(), std::vector{existing});
}

TEST_F(PairingTrustWriterTest, StoreFailuresPassThroughAndAFailedRollBackIsForgotten) {
  store_->failNext("prepare", TrustStoreError::locked());
  EXPECT_EQ(writer_.prepare(fingerprint_, transcript_).error(), PairingTrustWriteError(TrustStoreError::locked()));

  ASSERT_TRUE(writer_.prepare(fingerprint_, transcript_));
  store_->failNext("activate", TrustStoreError::storageFailure(-34));
  EXPECT_EQ(writer_.activate().error(), TrustStoreError::storageFailure(-34));
  EXPECT_TRUE(writer_.wroteRecord());

  store_->failNext("tombstone", TrustStoreError::locked());
  writer_.rollback();
  EXPECT_FALSE(writer_.wroteRecord());
  // A store that refuses the roll-back outright keeps the prepared record; the writer is done.
  EXPECT_EQ(store_->storedRecords(), std::vector{expectedRecord(TrustRecordState::prepared)});
}

// The data folder's file system fills up in the middle of a ceremony. Every failure is logged
// with its cause; the roll-back cannot be written either, yet the App's record no longer counts
// as the ceremony's, and once there is room the App's next ceremony takes its place.
TEST_F(PairingTrustWriterTest, AFullDiskIsLoggedWithItsCauseAndStrandsNoRecord) {
  const auto full = TrustStoreError::storageFailure(-34, ENOSPC);
  const std::string cause = "error=storageFailure(-34, No space left on device)";
  ScopedLogCapture logs;
  auto writerLines = [&] {
    std::vector<std::string> lines;
    for (const auto& record : logs.sink().records())
      if (record.category == PairingTrustStoreWriter::logger().category()) lines.push_back(record.message);
    return lines;
  };

  store_->failWrites(full);
  EXPECT_EQ(writer_.prepare(fingerprint_, transcript_).error(), PairingTrustWriteError(full));
  EXPECT_FALSE(writer_.wroteRecord());
  store_->failWrites(std::nullopt);
  ASSERT_TRUE(writer_.prepare(fingerprint_, transcript_));
  store_->failWrites(full);
  EXPECT_EQ(writer_.activate().error(), full);
  writer_.rollback();
  EXPECT_EQ(writerLines(), (std::vector<std::string>{
                               "pairing_trust_write step=prepare result=failed " + cause,
                               "pairing_trust_write step=activate result=failed " + cause,
                               "pairing_trust_write step=rollback result=failed " + cause + " retry=pending",
                           }));
  EXPECT_EQ(store_->storedRecords(), std::vector{expectedRecord(TrustRecordState::prepared)}) << "still on disk";
  EXPECT_EQ(store_->trustedRecord(fingerprint_).error(), TrustStoreError::revoked());
  EXPECT_EQ(store_->records().value(), std::vector{expectedRecord(TrustRecordState::tombstoned)});

  // Room again: the App's next ceremony (another transcript) writes the roll-back with its record.
  store_->failWrites(std::nullopt);
  auto nextTranscript = testing::validTranscript();
  nextTranscript.nonce[0] ^= 1;
  PairingTrustStoreWriter next{store_, credential_, fingerprint_, createdAt_};
  ASSERT_TRUE(next.prepare(fingerprint_, nextTranscript.canonicalBytes()));
  ASSERT_TRUE(next.activate());
  auto expected = expectedRecord(TrustRecordState::trusted);
  expected.ceremonyID = crypto::toBytes(crypto::sha256(nextTranscript.canonicalBytes()));
  EXPECT_EQ(store_->storedRecords(), std::vector{expected});
  EXPECT_FALSE(store_->hasPendingRollBacks());
}

}  // namespace
}  // namespace lq
