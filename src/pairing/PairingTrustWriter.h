#pragma once
// The two-phase trust write of one pairing ceremony: a `prepared` record, made `trusted` when
// the App asks for it, and tombstoned again when the ceremony fails after all.
//
// Every failure of the store is logged with its cause (category "Pairing"; the error only,
// never a record or a key). A roll-back that the store cannot write now is kept by the store
// and written later (PeerTrustStore), at the latest with the next ceremony of that App.
//
// A writer belongs to one session and is called only on that session's queue; the store it
// writes to takes its own lock.

#include <cstdint>
#include <memory>
#include <variant>

#include "platform/Result.h"
#include "identity/TrustRecord.h"
#include "identity/TrustStore.h"
#include "identity/TrustStoreError.h"
#include "pairing/PairingWireMessage.h"
#include "platform/Bytes.h"
#include "platform/Date.h"
#include "platform/Logger.h"

namespace lq {

using PairingTrustWriteError = std::variant<PairingWireCodecError, TrustStoreError>;

class PairingTrustWriter {
 public:
  virtual ~PairingTrustWriter() = default;
  // First phase: writes the `prepared` record of the App named by `peerFingerprint` for the
  // ceremony whose canonical transcript bytes are `transcript`.
  virtual Result<void, PairingTrustWriteError> prepare(ByteView peerFingerprint, ByteView transcript) = 0;
  // Second phase: the prepared record becomes `trusted`.
  virtual Result<void, TrustStoreError> activate() = 0;
  // Undoes whatever this writer wrote (tombstones it); nothing when it wrote nothing.
  virtual void rollback() = 0;
};

class PairingTrustStoreWriter final : public PairingTrustWriter {
 public:
  static constexpr std::uint16_t kPairingVersion = 1;

  // `peerFingerprint` is the canonical fingerprint of `peerCredential` (the App's certificate
  // DER); `createdAt` is when the writer was made.
  PairingTrustStoreWriter(std::shared_ptr<PeerTrustStoring> store, Bytes peerCredential, Bytes peerFingerprint,
                          Date createdAt, PeerRole peerRole = PeerRole::iosClient);

  // `malformed` when `peerFingerprint` is not this writer's App or `transcript` is empty;
  // otherwise the store's prepareForNewCeremony() with a `prepared` record whose ceremony
  // identifier is SHA-256 of `transcript` (its errors pass through).
  Result<void, PairingTrustWriteError> prepare(ByteView peerFingerprint, ByteView transcript) override;
  // The store's activatePrepared(); `notFound` when this writer has no prepared record.
  Result<void, TrustStoreError> activate() override;
  // Tombstones the record this writer wrote (the store's tombstoneCeremony()); a failure is
  // logged and left to the store's retry. Afterwards the writer has no record.
  void rollback() override;

  // A record of this writer is in the store and not rolled back.
  bool wroteRecord() const { return wroteRecord_; }

  // The log of every trust write of a ceremony, made once on first use from any thread.
  static const Logger& logger();

 private:
  const std::shared_ptr<PeerTrustStoring> store_;
  const Bytes peerCredential_;
  const Bytes peerFingerprint_;
  const PeerRole peerRole_;
  const Date createdAt_;
  Bytes ceremonyID_;  // of the prepared record, once written
  bool wroteRecord_ = false;
};

}  // namespace lq
