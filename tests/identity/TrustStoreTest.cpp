#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "identity/KeychainAdapters.h"
#include "identity/TrustStore.h"
#include "platform/keychain/FileKeychain.h"
#include "platform/keychain/InMemoryKeychain.h"
#include "support/TempDir.h"

namespace lq {
namespace {

namespace status = keychain_status;
using Records = std::vector<TrustRecord>;
using Call = InMemoryKeychain::Call;

Bytes peer(std::uint8_t n, std::size_t length = 32) { return Bytes(length, n); }

TrustRecord record(std::uint8_t n, TrustRecordState state, std::optional<std::uint8_t> ceremony = 0xc1) {
  TrustRecord r;
  r.peerID = peer(n);
  r.role = PeerRole::iosClient;
  r.publicCredential = Bytes{0x30, n};
  r.pairingVersion = 1;
  r.createdAt = Date{700'000'000.5 + n};
  r.state = state;
  if (ceremony) r.ceremonyID = Bytes(32, *ceremony);
  return r;
}

constexpr auto prepared = TrustRecordState::prepared;
constexpr auto trusted = TrustRecordState::trusted;
constexpr auto revoked = TrustRecordState::revoked;
constexpr auto tombstoned = TrustRecordState::tombstoned;
constexpr std::uint8_t A = 0xa0, X = 0x10, Y = 0x20;

class TrustStoreTest : public ::testing::Test {
 protected:
  const KeychainItemID item_ = KeychainItemID::genericPassword("app.test.peers", "paired-peers-v1");
  std::shared_ptr<InMemoryKeychain> keychain_ = std::make_shared<InMemoryKeychain>();
  PeerTrustStore store_{std::make_shared<KeychainTrustBlobStorage>("app.test.peers", "paired-peers-v1", keychain_)};

  void storeRecords(const Records& records) {
    keychain_->setContents(item_, *PeerTrustStore::Envelope::encode(records));
  }
  std::optional<Records> storedRecords() const {
    auto bytes = keychain_->contents(item_);
    if (!bytes) return std::nullopt;
    return PeerTrustStore::Envelope::decode(*bytes);
  }
};

// Every store operation, its outcome reduced to the error it gave (if any).
using Operation = std::function<std::optional<TrustStoreError>(PeerTrustStore&)>;

template <class R>
std::optional<TrustStoreError> errorOf(const R& result) {
  if (result) return std::nullopt;
  return result.error();
}

Operation recordsOp() {
  return [](PeerTrustStore& s) { return errorOf(s.records()); };
}
Operation trustedOp(Bytes id) {
  return [id](PeerTrustStore& s) { return errorOf(s.trustedRecord(id)); };
}
Operation prepareOp(TrustRecord r) {
  return [r](PeerTrustStore& s) { return errorOf(s.prepareForNewCeremony(r)); };
}
Operation activateOp(Bytes id) {
  return [id](PeerTrustStore& s) { return errorOf(s.activatePrepared(id)); };
}
Operation revokeOp(Bytes id) {
  return [id](PeerTrustStore& s) { return errorOf(s.revoke(id)); };
}
Operation tombstoneOp(Bytes id) {
  return [id](PeerTrustStore& s) { return errorOf(s.tombstone(id)); };
}
Operation tombstoneCeremonyOp(Bytes id, std::uint8_t ceremony) {
  return [id, ceremony](PeerTrustStore& s) { return errorOf(s.tombstoneCeremony(id, Bytes(32, ceremony))); };
}
Operation rollBackPreparedOp() {
  return [](PeerTrustStore& s) { return errorOf(s.tombstonePreparedRecords()); };
}

TEST_F(TrustStoreTest, OperationsOnEveryStateOfTheDocument) {
  const auto corrupt = TrustStoreError::corrupt();
  const auto notFound = TrustStoreError::notFound();
  const auto revokedError = TrustStoreError::revoked();
  TrustRecord noCeremony = record(A, prepared, std::nullopt);
  TrustRecord shortPeer = record(A, prepared);
  shortPeer.peerID.resize(31);

  struct Case {
    const char* name;
    std::optional<Records> initial;  // nothing: no Keychain item
    Operation operation;
    std::optional<TrustStoreError> error;
    std::optional<Records> after;  // nothing: the document is as it was (or still absent)
  };
  const std::vector<Case> cases = {
      {"no item: records", std::nullopt, recordsOp(), std::nullopt, std::nullopt},
      {"no item: trusted record", std::nullopt, trustedOp(peer(A)), notFound, std::nullopt},
      {"no item: activate", std::nullopt, activateOp(peer(A)), notFound, std::nullopt},
      {"no item: revoke", std::nullopt, revokeOp(peer(A)), notFound, std::nullopt},
      {"no item: tombstone", std::nullopt, tombstoneOp(peer(A)), notFound, std::nullopt},
      {"no item: activate a short identifier", std::nullopt, activateOp(peer(A, 16)), notFound, std::nullopt},
      {"no item: first prepare creates it", std::nullopt, prepareOp(record(A, prepared)), std::nullopt,
       Records{record(A, prepared)}},
      {"new peer is appended", Records{record(X, trusted)}, prepareOp(record(A, prepared)), std::nullopt,
       Records{record(X, trusted), record(A, prepared)}},
      {"prepare over trusted", Records{record(A, trusted)}, prepareOp(record(A, prepared, 0xc2)), corrupt,
       std::nullopt},
      {"prepare over prepared", Records{record(A, prepared)}, prepareOp(record(A, prepared, 0xc2)), corrupt,
       std::nullopt},
      {"prepare replays the revoked ceremony", Records{record(X, trusted), record(A, revoked), record(Y, revoked)},
       prepareOp(record(A, prepared)), revokedError, std::nullopt},
      {"prepare replays the tombstoned ceremony", Records{record(A, tombstoned)}, prepareOp(record(A, prepared)),
       revokedError, std::nullopt},
      {"new ceremony takes the revoked record's place",
       Records{record(X, trusted), record(A, revoked), record(Y, revoked)}, prepareOp(record(A, prepared, 0xc2)),
       std::nullopt, Records{record(X, trusted), record(A, prepared, 0xc2), record(Y, revoked)}},
      {"new ceremony takes the tombstoned record's place", Records{record(A, tombstoned), record(X, trusted)},
       prepareOp(record(A, prepared, 0xc2)), std::nullopt, Records{record(A, prepared, 0xc2), record(X, trusted)}},
      {"ceremony over a revoked record without one", Records{record(A, revoked, std::nullopt)},
       prepareOp(record(A, prepared)), std::nullopt, Records{record(A, prepared)}},
      {"prepare a trusted record", Records{}, prepareOp(record(A, trusted)), corrupt, std::nullopt},
      {"prepare without a ceremony", Records{}, prepareOp(noCeremony), corrupt, std::nullopt},
      {"prepare a record that breaks a rule", Records{}, prepareOp(shortPeer), corrupt, std::nullopt},
      {"activate prepared", Records{record(X, trusted), record(A, prepared)}, activateOp(peer(A)), std::nullopt,
       Records{record(X, trusted), record(A, trusted)}},
      {"activate trusted", Records{record(A, trusted)}, activateOp(peer(A)), notFound, std::nullopt},
      {"activate revoked", Records{record(A, revoked)}, activateOp(peer(A)), notFound, std::nullopt},
      {"activate someone else", Records{record(X, prepared)}, activateOp(peer(A)), notFound, std::nullopt},
      {"revoke tombstoned", Records{record(A, tombstoned)}, revokeOp(peer(A)), std::nullopt,
       Records{record(A, revoked)}},
      {"revoke trusted keeps the order", Records{record(A, trusted), record(X, trusted)}, revokeOp(peer(A)),
       std::nullopt, Records{record(A, revoked), record(X, trusted)}},
      {"revoke revoked", Records{record(A, revoked)}, revokeOp(peer(A)), std::nullopt, Records{record(A, revoked)}},
      {"tombstone prepared", Records{record(A, prepared)}, tombstoneOp(peer(A)), std::nullopt,
       Records{record(A, tombstoned)}},
      {"tombstone trusted", Records{record(A, trusted)}, tombstoneOp(peer(A)), std::nullopt,
       Records{record(A, tombstoned)}},
      {"tombstone nobody", Records{record(X, trusted)}, tombstoneOp(peer(A)), notFound, std::nullopt},
      {"roll back a prepared ceremony", Records{record(X, trusted), record(A, prepared)},
       tombstoneCeremonyOp(peer(A), 0xc1), std::nullopt, Records{record(X, trusted), record(A, tombstoned)}},
      {"roll back an activated ceremony", Records{record(A, trusted)}, tombstoneCeremonyOp(peer(A), 0xc1), std::nullopt,
       Records{record(A, tombstoned)}},
      {"roll back another ceremony", Records{record(A, trusted, 0xc2)}, tombstoneCeremonyOp(peer(A), 0xc1), notFound,
       std::nullopt},
      {"roll back a revoked ceremony", Records{record(A, revoked)}, tombstoneCeremonyOp(peer(A), 0xc1), notFound,
       std::nullopt},
      {"no item: roll back a ceremony", std::nullopt, tombstoneCeremonyOp(peer(A), 0xc1), notFound, std::nullopt},
      {"no item: roll back prepared records", std::nullopt, rollBackPreparedOp(), std::nullopt, std::nullopt},
      {"roll back prepared records in place",
       Records{record(X, prepared), record(A, trusted), record(Y, revoked), record(A + 1, prepared)},
       rollBackPreparedOp(), std::nullopt,
       Records{record(X, tombstoned), record(A, trusted), record(Y, revoked), record(A + 1, tombstoned)}},
      {"roll back without prepared records", Records{record(A, trusted), record(X, tombstoned)}, rollBackPreparedOp(),
       std::nullopt, std::nullopt},
      {"trusted record of trusted", Records{record(A, trusted)}, trustedOp(peer(A)), std::nullopt, std::nullopt},
      {"trusted record of prepared", Records{record(A, prepared)}, trustedOp(peer(A)), revokedError, std::nullopt},
      {"trusted record of revoked", Records{record(A, revoked)}, trustedOp(peer(A)), revokedError, std::nullopt},
      {"trusted record of tombstoned", Records{record(A, tombstoned)}, trustedOp(peer(A)), revokedError, std::nullopt},
      {"trusted record of nobody", Records{record(X, trusted)}, trustedOp(peer(A)), notFound, std::nullopt},
      {"trusted record of a 16-byte identifier", Records{record(A, trusted)}, trustedOp(peer(A, 16)), corrupt,
       std::nullopt},
  };

  for (const auto& c : cases) {
    keychain_ = std::make_shared<InMemoryKeychain>();
    PeerTrustStore store(std::make_shared<KeychainTrustBlobStorage>("app.test.peers", "paired-peers-v1", keychain_));
    if (c.initial) storeRecords(*c.initial);
    auto before = keychain_->contents(item_);

    EXPECT_EQ(c.operation(store), c.error) << c.name;
    if (c.after) {
      EXPECT_EQ(storedRecords(), c.after) << c.name;
    } else {
      EXPECT_EQ(keychain_->contents(item_), before) << c.name;
    }
  }
}

TEST_F(TrustStoreTest, ReturnsTheRecordsAsStored) {
  Records records = {record(X, revoked), record(A, trusted), record(Y, prepared)};
  records[1].lastAuthenticatedAt = records[1].createdAt.adding(5);
  records[1].role = PeerRole::macServer;
  storeRecords(records);
  EXPECT_EQ(store_.records().value(), records);
  EXPECT_EQ(store_.trustedRecord(peer(A)).value(), records[1]);
}

TEST_F(TrustStoreTest, ArgumentsThatBreakTheRulesNeverReachTheKeychain) {
  EXPECT_EQ(store_.trustedRecord(peer(A, 16)).error(), TrustStoreError::corrupt());
  EXPECT_EQ(store_.prepareForNewCeremony(record(A, trusted)).error(), TrustStoreError::corrupt());
  EXPECT_EQ(store_.prepareForNewCeremony(record(A, prepared, std::nullopt)).error(), TrustStoreError::corrupt());
  EXPECT_TRUE(keychain_->calls().empty());
}

TEST_F(TrustStoreTest, FirstWriteUpdatesThenAddsTheItem) {
  ASSERT_TRUE(store_.prepareForNewCeremony(record(A, prepared)));
  EXPECT_EQ(keychain_->calls(), (std::vector<Call>{{KeychainOperation::copyMatching, item_},
                                                   {KeychainOperation::update, item_},
                                                   {KeychainOperation::add, item_}}));
  // Items the helper writes hold nothing but the document.
  EXPECT_EQ(keychain_->itemCount(), 1u);
}

TEST_F(TrustStoreTest, AddThatFindsTheItemUpdatesItOnceMore) {
  storeRecords({record(X, trusted)});
  keychain_->scriptStatuses(KeychainOperation::update, {status::itemNotFound});
  keychain_->scriptStatuses(KeychainOperation::add, {status::duplicateItem});
  ASSERT_TRUE(store_.prepareForNewCeremony(record(A, prepared)));
  EXPECT_EQ(keychain_->calls(), (std::vector<Call>{{KeychainOperation::copyMatching, item_},
                                                   {KeychainOperation::update, item_},
                                                   {KeychainOperation::add, item_},
                                                   {KeychainOperation::update, item_}}));
  EXPECT_EQ(storedRecords(), (Records{record(X, trusted), record(A, prepared)}));
}

TEST_F(TrustStoreTest, CorruptDocumentFailsEveryOperationAndIsNeverRepaired) {
  TrustRecord shortPeer = record(X, trusted);
  shortPeer.peerID.resize(31);
  auto document = [](const std::string& records, int version = 1) {
    return "{\"version\":" + std::to_string(version) + ",\"records\":[" + records + "]}";
  };
  const std::string good = record(A, revoked).jsonText().value();
  const std::vector<std::pair<const char*, std::string>> documents = {
      {"version 2", document(good, 2)},
      {"version 0", document("", 0)},
      {"not JSON", "paired peers"},
      {"empty", ""},
      {"not UTF-8", "{\"version\":1,\"records\":[],\"x\":\"\xff\"}"},
      {"two records of one peer", document(good + "," + record(A, trusted).jsonText().value())},
      {"a record that breaks a rule", document(good + "," + shortPeer.jsonText().value())},
      {"a record that does not decode", document(good + ",{\"version\":1}")},
      {"no version", "{\"records\":[]}"},
      {"no records", "{\"version\":1}"},
      {"records not an array", "{\"version\":1,\"records\":{}}"},
      {"an array", "[]"},
  };
  for (const auto& [name, text] : documents) {
    keychain_->setContents(item_, bytesOf(text));
    const std::vector<Operation> operations = {recordsOp(),
                                               trustedOp(peer(A)),
                                               prepareOp(record(A, prepared, 0xc2)),
                                               activateOp(peer(A)),
                                               revokeOp(peer(A)),
                                               tombstoneOp(peer(A)),
                                               rollBackPreparedOp(),
                                               tombstoneCeremonyOp(peer(A), 0xc1)};
    for (std::size_t i = 0; i < operations.size(); ++i) {
      EXPECT_EQ(operations[i](store_), TrustStoreError::corrupt()) << name << " operation " << i;
    }
    EXPECT_EQ(keychain_->contents(item_), bytesOf(text)) << name;
  }
}

TEST_F(TrustStoreTest, KeychainFailuresReachEveryOperationMapped) {
  storeRecords({record(A, prepared)});
  const std::vector<Operation> operations = {
      recordsOp(),       trustedOp(peer(A)),   prepareOp(record(X, prepared)), activateOp(peer(A)),
      revokeOp(peer(A)), tombstoneOp(peer(A)), rollBackPreparedOp(),           tombstoneCeremonyOp(peer(A), 0xc1)};
  const std::vector<std::pair<KeychainStatus, TrustStoreError>> statuses = {
      {status::interactionNotAllowed, TrustStoreError::locked()},
      {status::decode, TrustStoreError::corrupt()},
      {status::io, TrustStoreError::storageFailure(status::io)},
  };
  for (const auto& [keychainStatus, expected] : statuses) {
    keychain_->setStatusForEveryCall(keychainStatus);
    for (std::size_t i = 0; i < operations.size(); ++i) {
      EXPECT_EQ(operations[i](store_), expected) << keychainStatus << " operation " << i;
    }
  }
  keychain_->setStatusForEveryCall(std::nullopt);
  EXPECT_EQ(storedRecords(), Records{record(A, prepared)});
}

TEST_F(TrustStoreTest, RollingBackPreparedRecordsLetsTheirAppsPairAgain) {
  // A process that ended between the two phases of its ceremonies left these behind.
  storeRecords({record(A, prepared), record(X, trusted), record(Y, prepared, 0xc3)});
  ASSERT_EQ(store_.prepareForNewCeremony(record(A, prepared, 0xc2)).error(), TrustStoreError::corrupt());

  keychain_->clearCalls();
  EXPECT_EQ(store_.tombstonePreparedRecords().value(), 2u);
  EXPECT_EQ(keychain_->calls(),
            (std::vector<Call>{{KeychainOperation::copyMatching, item_}, {KeychainOperation::update, item_}}));
  EXPECT_EQ(store_.tombstonePreparedRecords().value(), 0u);

  EXPECT_TRUE(store_.prepareForNewCeremony(record(A, prepared, 0xc2)));
  EXPECT_EQ(storedRecords(), (Records{record(A, prepared, 0xc2), record(X, trusted), record(Y, tombstoned, 0xc3)}));
}

TEST(PeerTrustStoringDefaults, RollBackGoesThroughRecordsAndTombstone) {
  // A store that implements only the required operations.
  struct MinimalStore final : PeerTrustStoring {
    Records stored;
    std::vector<Bytes> revokedPeers;
    std::optional<TrustStoreError> revokeError;
    Result<Records, TrustStoreError> records() override { return stored; }
    Result<TrustRecord, TrustStoreError> trustedRecord(ByteView) override {
      return failure(TrustStoreError::notFound());
    }
    Result<void, TrustStoreError> revoke(ByteView peerID) override {
      if (revokeError) return failure(*revokeError);
      revokedPeers.emplace_back(peerID.begin(), peerID.end());
      return {};
    }
    Result<void, TrustStoreError> prepareForNewCeremony(const TrustRecord&) override { return {}; }
  };
  MinimalStore store;
  store.stored = {record(A, prepared), record(X, trusted), record(Y, prepared)};
  EXPECT_EQ(store.tombstonePreparedRecords().value(), 2u);
  EXPECT_EQ(store.revokedPeers, (std::vector<Bytes>{peer(A), peer(Y)}));

  store.revokeError = TrustStoreError::locked();
  EXPECT_EQ(store.tombstonePreparedRecords().error(), TrustStoreError::locked());
}

TEST_F(TrustStoreTest, FailedWriteLeavesTheDocumentAsItWas) {
  storeRecords({record(X, trusted)});
  auto before = keychain_->contents(item_);
  keychain_->scriptStatuses(KeychainOperation::update, {status::diskFull});
  EXPECT_EQ(store_.prepareForNewCeremony(record(A, prepared)).error(),
            TrustStoreError::storageFailure(status::diskFull));
  EXPECT_EQ(keychain_->contents(item_), before);

  // A date that JSON cannot hold is refused before anything is written.
  TrustRecord endless = record(A, prepared);
  endless.createdAt = Date{std::numeric_limits<double>::infinity()};
  keychain_->clearCalls();
  EXPECT_EQ(store_.prepareForNewCeremony(endless).error(), TrustStoreError::storageFailure(-1));
  EXPECT_EQ(keychain_->calls(), (std::vector<Call>{{KeychainOperation::copyMatching, item_}}));
  EXPECT_EQ(keychain_->contents(item_), before);
}

// The launch roll-back meets a store that cannot be read (locked, here). It is kept, and the
// first operation that reads the store again applies it and writes it: the App whose ceremony
// ended with the last process can pair again without another launch.
TEST_F(TrustStoreTest, ALaunchRollBackTheStoreRefusedIsWrittenByTheFirstReadThatWorks) {
  storeRecords({record(A, prepared), record(X, trusted)});
  keychain_->setStatusForEveryCall(status::interactionNotAllowed);
  EXPECT_EQ(store_.tombstonePreparedRecords().error(), TrustStoreError::locked());
  EXPECT_TRUE(store_.hasPendingRollBacks());
  keychain_->setStatusForEveryCall(std::nullopt);

  EXPECT_EQ(store_.records().value(), (Records{record(A, tombstoned), record(X, trusted)}));
  EXPECT_EQ(storedRecords(), (Records{record(A, tombstoned), record(X, trusted)}));
  EXPECT_FALSE(store_.hasPendingRollBacks());
  EXPECT_TRUE(store_.prepareForNewCeremony(record(A, prepared, 0xc2)));
}

// A ceremony fails while the disk is full: its roll-back cannot be written. Until it can, the
// store answers as if it were (the App is not trusted, a new ceremony of it may start); the
// next write, or read, that works writes it.
TEST_F(TrustStoreTest, ACeremonyRollBackThatCannotBeWrittenIsKeptUntilItCan) {
  const Bytes ceremony = Bytes(32, 0xc1);
  for (auto state : {prepared, trusted}) {
    SCOPED_TRACE(state == prepared ? "failed before activation" : "failed after activation");
    keychain_ = std::make_shared<InMemoryKeychain>();
    PeerTrustStore store(std::make_shared<KeychainTrustBlobStorage>("app.test.peers", "paired-peers-v1", keychain_));
    storeRecords({record(X, trusted), record(A, state)});
    keychain_->scriptStatuses(KeychainOperation::update, {status::diskFull, status::diskFull, status::diskFull});

    EXPECT_EQ(store.tombstoneCeremony(peer(A), ceremony).error(), TrustStoreError::storageFailure(status::diskFull));
    EXPECT_EQ(storedRecords(), (Records{record(X, trusted), record(A, state)})) << "nothing written";
    // Still full for these two: the answers show the roll-back all the same.
    EXPECT_EQ(store.trustedRecord(peer(A)).error(), TrustStoreError::revoked());
    EXPECT_EQ(store.records().value(), (Records{record(X, trusted), record(A, tombstoned)}));
    EXPECT_TRUE(store.hasPendingRollBacks());

    // Room again: the App's next ceremony takes the record's place in the same write.
    EXPECT_TRUE(store.prepareForNewCeremony(record(A, prepared, 0xc2)));
    EXPECT_EQ(storedRecords(), (Records{record(X, trusted), record(A, prepared, 0xc2)}));
    EXPECT_FALSE(store.hasPendingRollBacks());
  }
}

// A kept roll-back takes only what it was asked for: the ceremony it names, or the records that
// were prepared when the launch asked; never a ceremony that started later.
TEST_F(TrustStoreTest, AKeptRollBackTakesNoLaterCeremony) {
  // The launch roll-back could not read; then another App's ceremony prepares its record,
  // and the launch roll-back is written with it.
  storeRecords({record(A, prepared)});
  keychain_->scriptStatuses(KeychainOperation::copyMatching, {status::io});
  ASSERT_FALSE(store_.tombstonePreparedRecords());
  ASSERT_TRUE(store_.prepareForNewCeremony(record(X, prepared, 0xc2)));
  EXPECT_EQ(storedRecords(), (Records{record(A, tombstoned), record(X, prepared, 0xc2)}));
  EXPECT_EQ(store_.records().value(), (Records{record(A, tombstoned), record(X, prepared, 0xc2)}));

  // A ceremony's roll-back that could not read; meanwhile another ceremony of that App has
  // replaced the record (another process of the helper, say): the newer record stays.
  keychain_->scriptStatuses(KeychainOperation::copyMatching, {status::io});
  ASSERT_FALSE(store_.tombstoneCeremony(peer(X), Bytes(32, 0xc2)));
  storeRecords({record(A, tombstoned), record(X, trusted, 0xc3)});
  EXPECT_EQ(store_.records().value(), (Records{record(A, tombstoned), record(X, trusted, 0xc3)}));
  EXPECT_FALSE(store_.hasPendingRollBacks());
}

// What a failed write met in the file system reaches the error, for the log.
TEST(TrustStoreOnFiles, AStorageFailureCarriesItsCause) {
  testing::TempDir dir;
  std::ofstream(dir / "file") << "not a directory";
  PeerTrustStore store(std::make_shared<KeychainTrustBlobStorage>(
      "app.test.peers", "paired-peers-v1", std::make_shared<FileKeychain>(dir / "file" / "keychain")));
  auto written = store.prepareForNewCeremony(record(A, prepared));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), TrustStoreError::storageFailure(keychain_status::io, ENOTDIR));
  EXPECT_EQ(written.error().description(), "storageFailure(-36, Not a directory)");
  EXPECT_EQ(TrustStoreError::storageFailure(keychain_status::io).description(), "storageFailure(-36)");
}

TEST_F(TrustStoreTest, ConcurrentCeremoniesLoseNoRecord) {
  constexpr int kThreads = 8, kPerThread = 12;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auto n = static_cast<std::uint8_t>(t * kPerThread + i);
        ASSERT_TRUE(store_.prepareForNewCeremony(record(n, prepared)));
        ASSERT_TRUE(store_.activatePrepared(peer(n)));
        (void)store_.records();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto records = store_.records().value();
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kThreads * kPerThread));
  for (const auto& r : records) EXPECT_EQ(r.state, trusted);
}

TEST(TrustStoreOnFiles, DocumentOutlivesTheProcessThatWroteIt) {
  testing::TempDir dir;
  auto open = [&](FileKeychain::Options options = {}) {
    return std::make_unique<PeerTrustStore>(std::make_shared<KeychainTrustBlobStorage>(
        "app.test.peers", "paired-peers-v1", std::make_shared<FileKeychain>(dir / "keychain", std::move(options))));
  };
  ASSERT_TRUE(open()->prepareForNewCeremony(record(A, prepared)));
  ASSERT_TRUE(open()->activatePrepared(peer(A)));
  EXPECT_EQ(open()->records().value(), Records{record(A, trusted)});

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileKeychain::Options dying;
    dying.midWriteHookForTesting = [](int) { ::_exit(9); };
    (void)open(dying)->revoke(peer(A));
    ::_exit(0);
  }
  int childStatus = 0;
  ASSERT_EQ(::waitpid(child, &childStatus, 0), child);
  ASSERT_TRUE(WIFEXITED(childStatus));
  ASSERT_EQ(WEXITSTATUS(childStatus), 9);

  EXPECT_EQ(open()->records().value(), Records{record(A, trusted)});
  EXPECT_EQ(open()->trustedRecord(peer(A)).value(), record(A, trusted));
}

}  // namespace
}  // namespace lq
