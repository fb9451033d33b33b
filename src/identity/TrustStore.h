#pragma once
// The one store of all trust records: a single JSON document in one Keychain item. Every
// operation reads the whole document, applies one change and writes the whole document back,
// under one lock per store; no record is cached (only roll-backs still to be written, see
// PeerTrustStore).
//
// Thread-safety: every operation may be called from any thread (the main thread, the wireless
// listener queue, pairing session queues); calls are synchronous and block while the Keychain
// works. The lock is never held while a callback runs (there are none).

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Result.h"
#include "identity/TrustRecord.h"
#include "identity/TrustStoreError.h"
#include "platform/Bytes.h"

namespace lq {

// One stored byte string.
class TrustBlobStorage {
 public:
  virtual ~TrustBlobStorage() = default;
  // The stored bytes, or nothing when none are stored.
  virtual Result<std::optional<Bytes>, TrustStoreError> read() = 0;
  // Stores `bytes` in place of whatever was stored; after a failure the old bytes remain.
  virtual Result<void, TrustStoreError> replaceAtomically(ByteView bytes) = 0;
  // Where the bytes are kept, as a person would look for them (a file's path); nothing when
  // there is no such place.
  virtual std::optional<std::string> location() const { return std::nullopt; }
};

// How every other component uses the store.
class PeerTrustStoring {
 public:
  virtual ~PeerTrustStoring() = default;

  // Every record in stored order, of every state and role.
  virtual Result<std::vector<TrustRecord>, TrustStoreError> records() = 0;
  // The `trusted` record of the peer; `revoked` when its record is in another state,
  // `notFound` without one, `corrupt` for an identifier that is not 32 bytes.
  virtual Result<TrustRecord, TrustStoreError> trustedRecord(ByteView peerID) = 0;
  // Puts the peer's record, whatever its state, into `revoked`; `notFound` without one.
  virtual Result<void, TrustStoreError> revoke(ByteView peerID) = 0;
  // First phase of a pairing ceremony: stores a `prepared` record (see PeerTrustStore).
  virtual Result<void, TrustStoreError> prepareForNewCeremony(const TrustRecord& record) = 0;
  // Second phase: the peer's `prepared` record becomes `trusted`. Stores without it: `notFound`.
  virtual Result<void, TrustStoreError> activatePrepared(ByteView peerID);
  // Roll-back of a ceremony: the record becomes `tombstoned`. Stores without it: as revoke().
  virtual Result<void, TrustStoreError> tombstone(ByteView peerID);
  // Roll-back of the one ceremony `ceremonyID` of the peer: its record becomes `tombstoned`
  // when it is still that ceremony's `prepared` or `trusted` record; `notFound` (nothing
  // changed) when it is not. Stores without it: tombstone().
  virtual Result<void, TrustStoreError> tombstoneCeremony(ByteView peerID, ByteView ceremonyID);
  // Rolls back every ceremony that ended with its process (quit or crash between the two
  // phases): each `prepared` record becomes `tombstoned` in its place. Answers how many.
  // A `prepared` record refuses every later ceremony of its App, so the application runs
  // this once at launch, before any listener can start a ceremony. Stores without it:
  // records(), then tombstone() for each `prepared` one.
  virtual Result<std::size_t, TrustStoreError> tombstonePreparedRecords();
  // Where the records are kept, as a person would look for them (a file's path), so that a
  // store that cannot be read can be named; nothing when the store cannot say. Reads nothing.
  virtual std::optional<std::string> location() const { return std::nullopt; }
};

// Roll-backs that cannot be written when they are asked for (tombstoneCeremony() and
// tombstonePreparedRecords() failing to read or to write: a full disk, a locked or unreadable
// store) are not lost. The store keeps them in memory and applies them to the records of every
// later operation before anything else: what it answers shows those records `tombstoned`
// (an App whose roll-back failed is not trusted meanwhile, and a new ceremony of it may take
// the record's place), and the next write, or the next read that loads well, writes them. So
// a ceremony that ended while the store could not be written blocks nothing once it can be.
// A kept launch roll-back never takes a ceremony that started after it: the write of such a
// ceremony's `prepared` record is the write that takes the roll-back.
class PeerTrustStore final : public PeerTrustStoring {
 public:
  // Reads nothing; cannot fail.
  explicit PeerTrustStore(std::shared_ptr<TrustBlobStorage> storage);
  PeerTrustStore(const PeerTrustStore&) = delete;
  PeerTrustStore& operator=(const PeerTrustStore&) = delete;

  Result<std::vector<TrustRecord>, TrustStoreError> records() override;
  Result<TrustRecord, TrustStoreError> trustedRecord(ByteView peerID) override;
  Result<void, TrustStoreError> revoke(ByteView peerID) override;
  // `corrupt` without reading when the record is not `prepared`, has no ceremony identifier or
  // breaks a record rule. A new peer's record is appended. For a peer whose record is
  // `prepared` or `trusted`: `corrupt`. For one that is `revoked` or `tombstoned`: `revoked`
  // when the ceremony identifiers are equal, otherwise the new record takes the old one's place.
  Result<void, TrustStoreError> prepareForNewCeremony(const TrustRecord& record) override;
  Result<void, TrustStoreError> activatePrepared(ByteView peerID) override;
  Result<void, TrustStoreError> tombstone(ByteView peerID) override;
  // On failure the roll-back stays pending (see above).
  Result<void, TrustStoreError> tombstoneCeremony(ByteView peerID, ByteView ceremonyID) override;
  // One read and, when a record was `prepared`, one write, under the lock. On failure the
  // roll-back stays pending (see above).
  Result<std::size_t, TrustStoreError> tombstonePreparedRecords() override;
  std::optional<std::string> location() const override { return storage_->location(); }

  // Whether roll-backs wait to be written (tests, diagnostics).
  bool hasPendingRollBacks() const;

  // The stored document: {"version":1,"records":[...]}, compact JSON; key order is not
  // significant and unknown keys are ignored.
  struct Envelope {
    static constexpr int currentVersion = 1;
    // Nothing when a record cannot be encoded (a date that is not a finite number).
    static std::optional<Bytes> encode(const std::vector<TrustRecord>& records);
    // The records in stored order; nothing when the document does not decode or its version
    // is not 1. Record rules are not applied here.
    static std::optional<std::vector<TrustRecord>> decode(ByteView document);
  };

 private:
  // Roll-backs asked for and not yet written.
  struct PendingRollBacks {
    bool preparedRecords = false;                     // the launch roll-back
    std::vector<std::pair<Bytes, Bytes>> ceremonies;  // peer ID, ceremony ID
    bool deferred = false;                            // one of them could not be written when asked
    bool empty() const { return !preparedRecords && ceremonies.empty(); }
  };
  // The records as loaded, with the pending roll-backs applied.
  struct Loaded {
    std::vector<TrustRecord> records;
    bool rolledBack = false;  // a pending roll-back changed a record: the next write takes it
  };

  // With mutex_ held.
  Result<std::vector<TrustRecord>, TrustStoreError> loadRecords();
  Result<Loaded, TrustStoreError> loadApplyingRollBacks();
  Loaded applyRollBacks(std::vector<TrustRecord> records);
  // Writes the records; a success has written every pending roll-back (each write follows a
  // load that applied them).
  Result<void, TrustStoreError> persistRecords(const std::vector<TrustRecord>& records);
  // For an operation that writes nothing itself: writes the roll-backs its load applied.
  void settleRollBacks(const Loaded& loaded);
  void rollBackRetryFailed(const TrustStoreError& error);
  // revoke() and tombstone(): takes the lock.
  Result<void, TrustStoreError> setState(ByteView peerID, TrustRecordState state);

  std::shared_ptr<TrustBlobStorage> storage_;
  mutable std::mutex mutex_;  // held by every operation from its read to its write; not re-entrant
  PendingRollBacks pending_;
  std::optional<TrustStoreError> lastRetryError_;  // the last failed retry logged
};

}  // namespace lq
