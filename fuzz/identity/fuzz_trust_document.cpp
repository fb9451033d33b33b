// Arbitrary bytes as the stored trust document: every store operation either works or fails
// cleanly — with `corrupt` and the document untouched when it does not decode — and never
// crashes; what the store writes back always reads back as the same records.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

#include "identity/KeychainAdapters.h"
#include "identity/TrustStore.h"
#include "platform/keychain/InMemoryKeychain.h"

namespace {

using namespace lq;

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz_trust_document: %s\n", what);
    std::abort();
  }
}

template <class R>
std::optional<TrustStoreError> errorOf(const R& result) {
  if (result) return std::nullopt;
  return result.error();
}

// On a document that decodes, an operation may only fail for what the records say.
void checkOutcome(const std::optional<TrustStoreError>& error, const char* what) {
  if (!error) return;
  check(error->code == TrustStoreError::Code::notFound || error->code == TrustStoreError::Code::revoked ||
            error->code == TrustStoreError::Code::corrupt,
        what);
}

TrustRecord newRecord(Bytes peerID, std::uint8_t ceremony) {
  TrustRecord record;
  record.peerID = std::move(peerID);
  record.publicCredential = Bytes{0x30, 0x00};
  record.createdAt = Date{700'000'000.5};
  record.state = TrustRecordState::prepared;
  record.ceremonyID = Bytes(32, ceremony);
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto item = KeychainItemID::genericPassword("fuzz.peers", "paired-peers-v1");
  auto keychain = std::make_shared<InMemoryKeychain>();
  const Bytes document(data, data + size);
  keychain->setContents(item, document);
  PeerTrustStore store(std::make_shared<KeychainTrustBlobStorage>("fuzz.peers", "paired-peers-v1", keychain));

  auto records = store.records();
  if (!records) {
    check(records.error() == TrustStoreError::corrupt(), "undecodable document gave another error");
    const Bytes somePeer(32, 0x5a);
    check(errorOf(store.trustedRecord(somePeer)) == TrustStoreError::corrupt(), "trustedRecord on corrupt");
    check(errorOf(store.prepareForNewCeremony(newRecord(somePeer, 1))) == TrustStoreError::corrupt(),
          "prepare on corrupt");
    check(errorOf(store.activatePrepared(somePeer)) == TrustStoreError::corrupt(), "activate on corrupt");
    check(errorOf(store.revoke(somePeer)) == TrustStoreError::corrupt(), "revoke on corrupt");
    check(errorOf(store.tombstone(somePeer)) == TrustStoreError::corrupt(), "tombstone on corrupt");
    check(keychain->contents(item) == document, "corrupt document was changed");
    return 0;
  }

  // What decodes encodes again to the same records.
  auto encoded = PeerTrustStore::Envelope::encode(*records);
  check(encoded.has_value(), "decoded records do not encode");
  check(PeerTrustStore::Envelope::decode(*encoded) == *records, "records do not round-trip");

  const Bytes known = records->empty() ? Bytes(32, 0x11) : records->front().peerID;
  const Bytes fresh(32, 0xee);
  // A peer without a record gets one from its prepare; no record is ever dropped.
  std::set<Bytes> peers{known, fresh};
  for (const auto& record : *records) peers.insert(record.peerID);
  checkOutcome(errorOf(store.trustedRecord(known)), "trustedRecord");
  checkOutcome(errorOf(store.prepareForNewCeremony(newRecord(known, 0x77))), "prepare known");
  checkOutcome(errorOf(store.activatePrepared(known)), "activate");
  checkOutcome(errorOf(store.tombstone(known)), "tombstone");
  checkOutcome(errorOf(store.prepareForNewCeremony(newRecord(fresh, 0x78))), "prepare fresh");
  checkOutcome(errorOf(store.revoke(fresh)), "revoke");

  auto after = store.records();
  check(after.ok(), "store unreadable after its own writes");
  check(after->size() == peers.size(), "record count");
  return 0;
}
