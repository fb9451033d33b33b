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
  Result<std::optional<Bytes>, TrustStoreError> read() override { return bytes; }
  Result<void, TrustStoreError> replaceAtomically(ByteView replacement) override {
    bytes = Bytes(replacement.begin(), replacement.end());
    return {};
  }
  std::optional<Bytes> bytes;
};

class FakePeerTrustStore final : public PeerTrustStoring {
 public:
  // "records", "trustedRecord", "revoke", "prepare", "activate", "tombstone".
  std::vector<std::string> calls;
  // The next call of that name fails with the error and changes nothing.
  void failNext(const std::string& operation, TrustStoreError error) {
    std::lock_guard lock(mutex_);
    failures_[operation].push_back(error);
  }
  // The stored document's bytes, or nothing (replaceable: a test may store any bytes).
  std::optional<Bytes> storedBytes() const { return storage_->bytes; }
  void setStoredBytes(std::optional<Bytes> bytes) { storage_->bytes = std::move(bytes); }

  void setRecords(const std::vector<TrustRecord>& records) {
    storage_->bytes = *PeerTrustStore::Envelope::encode(records);
  }
  std::vector<TrustRecord> storedRecords() { return store_.records().value(); }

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

 private:
  std::optional<TrustStoreError> scripted(const std::string& operation);

  std::shared_ptr<MemoryTrustBlobStorage> storage_ = std::make_shared<MemoryTrustBlobStorage>();
  PeerTrustStore store_{storage_};
  std::mutex mutex_;  // calls and failures
  std::map<std::string, std::deque<TrustStoreError>> failures_;
};

}  // namespace lq::testing
