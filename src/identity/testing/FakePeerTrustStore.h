#pragma once
// A trust store for tests: the real store's rules over bytes in memory, a log of the operations
// asked of it, and failures scripted per operation. Thread-safe as the real store is.

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "identity/TrustStore.h"

namespace lq::testing {

class MemoryTrustBlobStorage final : public TrustBlobStorage {
 public:
  Result<std::optional<Bytes>, TrustStoreError> read() override {
    if (readFailure) return failure(*readFailure);
    return bytes;
  }
  Result<void, TrustStoreError> replaceAtomically(ByteView replacement) override {
    if (writeFailure) return failure(*writeFailure);
    bytes = Bytes(replacement.begin(), replacement.end());
    return {};
  }
  std::optional<Bytes> bytes;
  // While set, every read or write fails with it (a locked store, a full disk).
  std::optional<TrustStoreError> readFailure;
  std::optional<TrustStoreError> writeFailure;
};

class FakePeerTrustStore final : public PeerTrustStoring {
 public:
  // "records", "trustedRecord", "revoke", "prepare", "activate", "tombstone" (also a
  // ceremony's roll-back).
  std::vector<std::string> calls;
  // The next call of that name fails with the error and changes nothing.
  void failNext(const std::string& operation, TrustStoreError error) {
    std::lock_guard lock(mutex_);
    failures_[operation].push_back(error);
  }
  // The storage under the store, as the real store meets it: while set, every read or every
  // write fails with the error (the store's own rules, pending roll-backs included, apply).
  void failReads(std::optional<TrustStoreError> error) { storage_->readFailure = std::move(error); }
  void failWrites(std::optional<TrustStoreError> error) { storage_->writeFailure = std::move(error); }
  bool hasPendingRollBacks() const { return store_.hasPendingRollBacks(); }
  // The stored document's bytes, or nothing (replaceable: a test may store any bytes).
  std::optional<Bytes> storedBytes() const { return storage_->bytes; }
  void setStoredBytes(std::optional<Bytes> bytes) { storage_->bytes = std::move(bytes); }

  void setRecords(const std::vector<TrustRecord>& records) {
    storage_->bytes = *PeerTrustStore::Envelope::encode(records);
  }
  // The records as stored, without what the store keeps pending; empty without a document.
  std::vector<TrustRecord> storedRecords() const {
    if (!storage_->bytes) return {};
    return PeerTrustStore::Envelope::decode(*storage_->bytes).value();
  }

  Result<std::vector<TrustRecord>, TrustStoreError> records() override {
    if (auto error = scripted("records")) return failure(*error);
    return store_.records();
  }
  Result<TrustRecord, TrustStoreError> trustedRecord(ByteView peerID) override {
    if (auto error = scripted("trustedRecord")) return failure(*error);
    return store_.trustedRecord(peerID);
  }
  Result<void, TrustStoreError> revoke(ByteView peerID) override {
    if (auto error = scripted("revoke")) return failure(*error);
    return store_.revoke(peerID);
  }
  Result<void, TrustStoreError> prepareForNewCeremony(const TrustRecord& record) override {
    if (auto error = scripted("prepare")) return failure(*error);
    return store_.prepareForNewCeremony(record);
  }
  Result<void, TrustStoreError> activatePrepared(ByteView peerID) override {
    if (auto error = scripted("activate")) return failure(*error);
    return store_.activatePrepared(peerID);
  }
  Result<void, TrustStoreError> tombstone(ByteView peerID) override {
    if (auto error = scripted("tombstone")) return failure(*error);
    return store_.tombstone(peerID);
  }
  Result<void, TrustStoreError> tombstoneCeremony(ByteView peerID, ByteView ceremonyID) override {
    if (auto error = scripted("tombstone")) return failure(*error);
    return store_.tombstoneCeremony(peerID, ceremonyID);
  }
  Result<std::size_t, TrustStoreError> tombstonePreparedRecords() override {
    if (auto error = scripted("tombstonePrepared")) return failure(*error);
    return store_.tombstonePreparedRecords();
  }

 private:
  std::optional<TrustStoreError> scripted(const std::string& operation);

  std::shared_ptr<MemoryTrustBlobStorage> storage_ = std::make_shared<MemoryTrustBlobStorage>();
  PeerTrustStore store_{storage_};
  std::mutex mutex_;  // calls and failures
  std::map<std::string, std::deque<TrustStoreError>> failures_;
};

}  // namespace lq::testing
