#pragma once
// The helper's identity and trust store over an in-memory keychain, and trust records for test
// credentials, for the wireless TLS tests and benchmarks.

#include <stdexcept>

#include "identity/KeychainAdapters.h"
#include "identity/SelfSignedTLSCertificateProvisioner.h"
#include "identity/TLSIdentity.h"
#include "identity/TrustStore.h"
#include "platform/keychain/InMemoryKeychain.h"
#include "platform/net/testing/TestIdentity.h"

namespace lq::testing {

class WirelessTlsFixture {
 public:
  ProductionTLSIdentityManager identityManager() const {
    return ProductionTLSIdentityManager(
        std::make_shared<KeychainIdentityKeyManager>(bytesOf("app.test.tls-key-v1"), nullptr, nullptr, keychain_),
        std::make_shared<KeychainTLSCertificateStorage>("app.test.identity", "local-tls-certificate-v1", keychain_),
        std::make_shared<SelfSignedTLSCertificateProvisioner>(), TLSIdentityRole::macServer);
  }

  TLSIdentity helperIdentity() const { return identityManager().loadOrCreateIdentity().value(); }

  // A record for the certificate's App; ceremony and dates filled in.
  static TrustRecord recordFor(const Bytes& certificateDER, TrustRecordState state = TrustRecordState::trusted,
                               PeerRole role = PeerRole::iosClient) {
    TrustRecord record;
    record.peerID = ProductionTLSIdentityManager::canonicalPeerFingerprint(certificateDER).value();
    record.role = role;
    record.publicCredential = certificateDER;
    record.createdAt = Date{800'000'000.0};
    record.state = state;
    record.ceremonyID = Bytes(32, 0x5C);
    return record;
  }

  // Replaces the stored trust document (throws when it cannot: a test then fails).
  void storeRecords(const std::vector<TrustRecord>& records) {
    auto document = PeerTrustStore::Envelope::encode(records);
    if (!document || !blobs_->replaceAtomically(*document)) throw std::runtime_error("cannot store the records");
  }

  std::shared_ptr<InMemoryKeychain> keychain_ = std::make_shared<InMemoryKeychain>();
  std::shared_ptr<KeychainTrustBlobStorage> blobs_ =
      std::make_shared<KeychainTrustBlobStorage>("app.test.peers", "paired-peers-v1", keychain_);
  std::shared_ptr<PeerTrustStore> trustStore_ = std::make_shared<PeerTrustStore>(blobs_);
};

}  // namespace lq::testing
