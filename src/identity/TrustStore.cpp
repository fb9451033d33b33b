#include "identity/TrustStore.h"

#include <algorithm>
#include <set>

#include "platform/Bundle.h"
#include "platform/Logger.h"

namespace lq {
namespace {

bool samePeer(const TrustRecord& record, ByteView peerID) {
  return std::equal(record.peerID.begin(), record.peerID.end(), peerID.begin(), peerID.end());
}

bool isCeremony(const TrustRecord& record, ByteView peerID, ByteView ceremonyID) {
  return samePeer(record, peerID) && record.ceremonyID && std::ranges::equal(*record.ceremonyID, ceremonyID) &&
         (record.state == TrustRecordState::prepared || record.state == TrustRecordState::trusted);
}

// Never destroyed: queue threads may still use the store while the process exits.
const Logger& trustStoreLogger() {
  static const Logger& logger =
      *new Logger(Bundle::main().bundleIdentifier().value_or("LumiquillHelper"), "TrustStore");
  return logger;
}

}  // namespace

Result<void, TrustStoreError> PeerTrustStoring::activatePrepared(ByteView) {
  return failure(TrustStoreError::notFound());
}

Result<void, TrustStoreError> PeerTrustStoring::tombstone(ByteView peerID) { return revoke(peerID); }

Result<void, TrustStoreError> PeerTrustStoring::tombstoneCeremony(ByteView peerID, ByteView) {
  return tombstone(peerID);
}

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

Result<PeerTrustStore::Loaded, TrustStoreError> PeerTrustStore::loadApplyingRollBacks() {
  auto records = loadRecords();
  if (!records) return failure(records.error());
  return applyRollBacks(std::move(*records));
}

PeerTrustStore::Loaded PeerTrustStore::applyRollBacks(std::vector<TrustRecord> records) {
  Loaded loaded{std::move(records), false};
  if (pending_.preparedRecords) {
    for (auto& record : loaded.records) {
      if (record.state != TrustRecordState::prepared) continue;
      record.state = TrustRecordState::tombstoned;
      loaded.rolledBack = true;
    }
    // Nothing was prepared: nothing is left to write either.
    if (!loaded.rolledBack) pending_.preparedRecords = false;
  }
  std::erase_if(pending_.ceremonies, [&](const std::pair<Bytes, Bytes>& ceremony) {
    auto found = std::ranges::find_if(
        loaded.records, [&](const TrustRecord& r) { return isCeremony(r, ceremony.first, ceremony.second); });
    // A record that is no longer that ceremony's (rolled back, removed or replaced) needs nothing.
    if (found == loaded.records.end()) return true;
    found->state = TrustRecordState::tombstoned;
    loaded.rolledBack = true;
    return false;
  });
  return loaded;
}

Result<void, TrustStoreError> PeerTrustStore::persistRecords(const std::vector<TrustRecord>& records) {
  auto document = Envelope::encode(records);
  if (!document) return failure(TrustStoreError::storageFailure(-1));
  if (auto written = storage_->replaceAtomically(*document); !written) return failure(written.error());
  if (pending_.deferred) trustStoreLogger().notice("trust_store_pending_rollback written=true");
  pending_ = {};
  lastRetryError_.reset();
  return {};
}

void PeerTrustStore::settleRollBacks(const Loaded& loaded) {
  if (!loaded.rolledBack) return;
  if (auto written = persistRecords(loaded.records); !written) rollBackRetryFailed(written.error());
}

// Said once per different error: a full disk fails every retry the same way.
void PeerTrustStore::rollBackRetryFailed(const TrustStoreError& error) {
  if (lastRetryError_ == error) return;
  lastRetryError_ = error;
  trustStoreLogger().error("trust_store_pending_rollback written=false error=%{public}s", {error.description()});
}

bool PeerTrustStore::hasPendingRollBacks() const {
  std::lock_guard lock(mutex_);
  return !pending_.empty();
}

Result<std::vector<TrustRecord>, TrustStoreError> PeerTrustStore::records() {
  std::lock_guard lock(mutex_);
  auto loaded = loadApplyingRollBacks();
  if (!loaded) return failure(loaded.error());
  settleRollBacks(*loaded);
  return std::move(loaded->records);
}

Result<TrustRecord, TrustStoreError> PeerTrustStore::trustedRecord(ByteView peerID) {
  if (peerID.size() != TrustRecord::peerIDLength) return failure(TrustStoreError::corrupt());
  std::lock_guard lock(mutex_);
  auto loaded = loadApplyingRollBacks();
  if (!loaded) return failure(loaded.error());
  settleRollBacks(*loaded);
  for (const auto& record : loaded->records) {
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
  auto loaded = loadApplyingRollBacks();
  if (!loaded) return failure(loaded.error());
  auto& records = loaded->records;
  auto existing =
      std::find_if(records.begin(), records.end(), [&](const TrustRecord& r) { return r.peerID == record.peerID; });
  if (existing == records.end()) {
    records.push_back(record);
    return persistRecords(records);
  }
  switch (existing->state) {
    case TrustRecordState::prepared:
    case TrustRecordState::trusted: settleRollBacks(*loaded); return failure(TrustStoreError::corrupt());
    case TrustRecordState::revoked:
    case TrustRecordState::tombstoned:
      // Replaying the ceremony that was revoked or rolled back must not bring it back.
      if (existing->ceremonyID && existing->ceremonyID == record.ceremonyID) {
        settleRollBacks(*loaded);
        return failure(TrustStoreError::revoked());
      }
      *existing = record;
      return persistRecords(records);
  }
  return failure(TrustStoreError::corrupt());
}

Result<void, TrustStoreError> PeerTrustStore::activatePrepared(ByteView peerID) {
  std::lock_guard lock(mutex_);
  auto loaded = loadApplyingRollBacks();
  if (!loaded) return failure(loaded.error());
  for (auto& record : loaded->records) {
    if (!samePeer(record, peerID)) continue;
    if (record.state != TrustRecordState::prepared) break;
    record.state = TrustRecordState::trusted;
    return persistRecords(loaded->records);
  }
  settleRollBacks(*loaded);
  return failure(TrustStoreError::notFound());
}

Result<void, TrustStoreError> PeerTrustStore::revoke(ByteView peerID) {
  return setState(peerID, TrustRecordState::revoked);
}

Result<void, TrustStoreError> PeerTrustStore::tombstone(ByteView peerID) {
  return setState(peerID, TrustRecordState::tombstoned);
}

Result<void, TrustStoreError> PeerTrustStore::tombstoneCeremony(ByteView peerID, ByteView ceremonyID) {
  std::lock_guard lock(mutex_);
  auto keep = [&] {
    pending_.ceremonies.emplace_back(Bytes(peerID.begin(), peerID.end()), Bytes(ceremonyID.begin(), ceremonyID.end()));
  };
  auto records = loadRecords();
  if (!records) {
    keep();  // the first later load that works applies it
    pending_.deferred = true;
    return failure(records.error());
  }
  const bool found =
      std::ranges::any_of(*records, [&](const TrustRecord& r) { return isCeremony(r, peerID, ceremonyID); });
  if (found) keep();  // until a write has taken it
  auto loaded = applyRollBacks(std::move(*records));
  if (!found) {
    settleRollBacks(loaded);
    return failure(TrustStoreError::notFound());
  }
  auto persisted = persistRecords(loaded.records);
  if (!persisted) pending_.deferred = true;
  return persisted;
}

Result<std::size_t, TrustStoreError> PeerTrustStore::tombstonePreparedRecords() {
  std::lock_guard lock(mutex_);
  auto records = loadRecords();
  if (!records) {
    pending_.preparedRecords = true;  // the first later load that works applies it
    pending_.deferred = true;
    return failure(records.error());
  }
  const auto count =
      static_cast<std::size_t>(std::ranges::count(*records, TrustRecordState::prepared, &TrustRecord::state));
  if (count > 0) pending_.preparedRecords = true;  // until a write has taken it
  auto loaded = applyRollBacks(std::move(*records));
  if (count == 0) {
    settleRollBacks(loaded);
    return count;
  }
  if (auto persisted = persistRecords(loaded.records); !persisted) {
    pending_.deferred = true;
    return failure(persisted.error());
  }
  return count;
}

Result<void, TrustStoreError> PeerTrustStore::setState(ByteView peerID, TrustRecordState state) {
  std::lock_guard lock(mutex_);
  auto loaded = loadApplyingRollBacks();
  if (!loaded) return failure(loaded.error());
  for (auto& record : loaded->records) {
    if (!samePeer(record, peerID)) continue;
    record.state = state;
    return persistRecords(loaded->records);
  }
  settleRollBacks(*loaded);
  return failure(TrustStoreError::notFound());
}

}  // namespace lq
