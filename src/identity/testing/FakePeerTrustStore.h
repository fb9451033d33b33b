#pragma once
// A trust store for pairing tests: the real store's rules over bytes in memory, a log of the
// operations asked of it, and failures scripted per operation.

#include <deque>
#include <map>
#include <memory>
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
  void failNext(const std::string& operation, TrustStoreError error) { failures_[operation].push_back(error); }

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
  std::optional<TrustStoreError> scripted(const std::string& operation) {
    calls.push_back(operation);
    auto& queue = failures_[operation];
    if (queue.empty()) return std::nullopt;
    auto error = queue.front();
    queue.pop_front();
    return error;
  }

  std::shared_ptr<MemoryTrustBlobStorage> storage_ = std::make_shared<MemoryTrustBlobStorage>();
  PeerTrustStore store_{storage_};
  std::map<std::string, std::deque<TrustStoreError>> failures_;
};

}  // namespace lq::testing
