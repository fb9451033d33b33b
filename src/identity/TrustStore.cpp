#include "identity/TrustStore.h"

#include <algorithm>
#include <set>

namespace lq {
namespace {

bool samePeer(const TrustRecord& record, ByteView peerID) {
  return std::equal(record.peerID.begin(), record.peerID.end(), peerID.begin(), peerID.end());
}

}  // namespace

Result<void, TrustStoreError> PeerTrustStoring::activatePrepared(ByteView) {
  return failure(TrustStoreError::notFound());
}

Result<void, TrustStoreError> PeerTrustStoring::tombstone(ByteView peerID) { return revoke(peerID); }

Result<std::size_t, TrustStoreError> PeerTrustStoring::tombstonePreparedRecords() {
  auto all = records();
  if (!all) return failure(all.error());
  std::size_t count = 0;
  for (const auto& record : *all) {
    if (record.state != TrustRecordState::prepared) continue;
    if (auto done = tombstone(record.peerID); !done) return failure(done.error());
    ++count;
  }
  return count;
}

PeerTrustStore::PeerTrustStore(std::shared_ptr<TrustBlobStorage> storage) : storage_(std::move(storage)) {}

Result<std::vector<TrustRecord>, TrustStoreError> PeerTrustStore::loadRecords() {
  auto stored = storage_->read();
  if (!stored) return failure(stored.error());
  if (!*stored) return std::vector<TrustRecord>{};
  auto records = Envelope::decode(**stored);
  if (!records) return failure(TrustStoreError::corrupt());
  std::set<Bytes> peers;
  for (const auto& record : *records) {
    if (!record.validated()) return failure(TrustStoreError::corrupt());
    if (!peers.insert(record.peerID).second) return failure(TrustStoreError::corrupt());
  }
  return std::move(*records);
}

Result<void, TrustStoreError> PeerTrustStore::persistRecords(const std::vector<TrustRecord>& records) {
  auto document = Envelope::encode(records);
  if (!document) return failure(TrustStoreError::storageFailure(-1));
  return storage_->replaceAtomically(*document);
}

Result<std::vector<TrustRecord>, TrustStoreError> PeerTrustStore::records() {
  std::lock_guard lock(mutex_);
  return loadRecords();
}

Result<TrustRecord, TrustStoreError> PeerTrustStore::trustedRecord(ByteView peerID) {
  if (peerID.size() != TrustRecord::peerIDLength) return failure(TrustStoreError::corrupt());
  std::lock_guard lock(mutex_);
  auto records = loadRecords();
  if (!records) return failure(records.error());
  for (const auto& record : *records) {
    if (!samePeer(record, peerID)) continue;
    if (record.state != TrustRecordState::trusted) return failure(TrustStoreError::revoked());
    return record;
  }
  return failure(TrustStoreError::notFound());
}

Result<void, TrustStoreError> PeerTrustStore::prepareForNewCeremony(const TrustRecord& record) {
  if (record.state != TrustRecordState::prepared || !record.ceremonyID || !record.validated()) {
    return failure(TrustStoreError::corrupt());
  }
  std::lock_guard lock(mutex_);
  auto records = loadRecords();
  if (!records) return failure(records.error());
  auto existing =
      std::find_if(records->begin(), records->end(), [&](const TrustRecord& r) { return r.peerID == record.peerID; });
  if (existing == records->end()) {
    records->push_back(record);
    return persistRecords(*records);
  }
  switch (existing->state) {
    case TrustRecordState::prepared:
    case TrustRecordState::trusted: return failure(TrustStoreError::corrupt());
    case TrustRecordState::revoked:
    case TrustRecordState::tombstoned:
      // Replaying the ceremony that was revoked or rolled back must not bring it back.
      if (existing->ceremonyID && existing->ceremonyID == record.ceremonyID) {
        return failure(TrustStoreError::revoked());
      }
      *existing = record;
      return persistRecords(*records);
  }
  return failure(TrustStoreError::corrupt());
}

Result<void, TrustStoreError> PeerTrustStore::activatePrepared(ByteView peerID) {
  std::lock_guard lock(mutex_);
  auto records = loadRecords();
  if (!records) return failure(records.error());
  for (auto& record : *records) {
    if (!samePeer(record, peerID)) continue;
    if (record.state != TrustRecordState::prepared) break;
    record.state = TrustRecordState::trusted;
    return persistRecords(*records);
  }
  return failure(TrustStoreError::notFound());
}

Result<void, TrustStoreError> PeerTrustStore::revoke(ByteView peerID) {
  return setState(peerID, TrustRecordState::revoked);
}

Result<void, TrustStoreError> PeerTrustStore::tombstone(ByteView peerID) {
  return setState(peerID, TrustRecordState::tombstoned);
}

Result<std::size_t, TrustStoreError> PeerTrustStore::tombstonePreparedRecords() {
  std::lock_guard lock(mutex_);
  auto records = loadRecords();
  if (!records) return failure(records.error());
  std::size_t count = 0;
  for (auto& record : *records) {
    if (record.state != TrustRecordState::prepared) continue;
    record.state = TrustRecordState::tombstoned;
    ++count;
  }
  if (count == 0) return count;
  if (auto persisted = persistRecords(*records); !persisted) return failure(persisted.error());
  return count;
}

Result<void, TrustStoreError> PeerTrustStore::setState(ByteView peerID, TrustRecordState state) {
  std::lock_guard lock(mutex_);
  auto records = loadRecords();
  if (!records) return failure(records.error());
  for (auto& record : *records) {
    if (!samePeer(record, peerID)) continue;
    record.state = state;
    return persistRecords(*records);
  }
  return failure(TrustStoreError::notFound());
}

}  // namespace lq
