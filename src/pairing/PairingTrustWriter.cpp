#include "pairing/PairingTrustWriter.h"

#include <algorithm>

#include "platform/crypto/Sha256.h"

namespace lq {

PairingTrustStoreWriter::PairingTrustStoreWriter(std::shared_ptr<PeerTrustStoring> store, Bytes peerCredential,
                                                 Bytes peerFingerprint, Date createdAt, PeerRole peerRole)
    : store_(std::move(store)),
      peerCredential_(std::move(peerCredential)),
      peerFingerprint_(std::move(peerFingerprint)),
      peerRole_(peerRole),
      createdAt_(createdAt) {}

Result<void, PairingTrustWriteError> PairingTrustStoreWriter::prepare(ByteView peerFingerprint, ByteView transcript) {
  if (!std::ranges::equal(peerFingerprint, peerFingerprint_) || transcript.empty()) {
    return failure(PairingWireCodecError::malformed);
  }
  TrustRecord record;
  record.version = TrustRecord::schemaVersion;
  record.peerID = peerFingerprint_;
  record.role = peerRole_;
  record.publicCredential = peerCredential_;
  record.pairingVersion = kPairingVersion;
  record.createdAt = createdAt_;
  record.state = TrustRecordState::prepared;
  record.ceremonyID = crypto::toBytes(crypto::sha256(transcript));
  if (auto written = store_->prepareForNewCeremony(record); !written) return failure(written.error());
  wroteRecord_ = true;
  return {};
}

Result<void, TrustStoreError> PairingTrustStoreWriter::activate() {
  if (!wroteRecord_) return failure(TrustStoreError::notFound());
  return store_->activatePrepared(peerFingerprint_);
}

void PairingTrustStoreWriter::rollback() {
  if (!wroteRecord_) return;
  (void)store_->tombstone(peerFingerprint_);  // nothing better to do when the store refuses
  wroteRecord_ = false;
}

}  // namespace lq
