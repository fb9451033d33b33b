#include "pairing/PairingTrustWriter.h"

#include <algorithm>

#include "pairing/PairingLog.h"
#include "platform/crypto/Sha256.h"

namespace lq {
namespace {

void logStoreFailure(std::string_view step, const TrustStoreError& error, std::string_view then = {}) {
  PairingTrustStoreWriter::logger().error(
      "pairing_trust_write step=%{public}s result=failed error=%{public}s%{public}s",
      {step, error.description(), then});
}

}  // namespace

const Logger& PairingTrustStoreWriter::logger() { return pairingLogger(); }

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
  if (auto written = store_->prepareForNewCeremony(record); !written) {
    logStoreFailure("prepare", written.error());
    return failure(written.error());
  }
  ceremonyID_ = *record.ceremonyID;
  wroteRecord_ = true;
  return {};
}

Result<void, TrustStoreError> PairingTrustStoreWriter::activate() {
  if (!wroteRecord_) return failure(TrustStoreError::notFound());
  auto activated = store_->activatePrepared(peerFingerprint_);
  if (!activated) logStoreFailure("activate", activated.error());
  return activated;
}

void PairingTrustStoreWriter::rollback() {
  if (!wroteRecord_) return;
  wroteRecord_ = false;
  auto rolledBack = store_->tombstoneCeremony(peerFingerprint_, ceremonyID_);
  // No record of this ceremony left (removed meanwhile) is nothing to roll back. Any other
  // failure the store keeps, and writes once it can.
  if (!rolledBack && rolledBack.error().code != TrustStoreError::Code::notFound)
    logStoreFailure("rollback", rolledBack.error(), " retry=pending");
}

}  // namespace lq
