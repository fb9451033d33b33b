// The kept fingerprints of presented certificates answer exactly what the fingerprint itself
// answers, for more certificates than are kept, and keep no errors.

#include <gtest/gtest.h>

#include "platform/net/testing/TestIdentity.h"
#include "wireless/PresentedCertificateFingerprints.h"

namespace lq {
namespace {

TEST(PresentedCertificateFingerprintsTest, AnswersAsTheFingerprintDoesAlsoPastWhatItKeeps) {
  std::vector<Bytes> certificates;
  for (int i = 0; i < 40; ++i)
    certificates.push_back(net::testing::makeTestCredential("App " + std::to_string(i)).certificateDER);
  for (int round = 0; round < 2; ++round) {
    for (const Bytes& certificate : certificates) {
      auto kept = presentedCertificateFingerprint(certificate);
      ASSERT_TRUE(kept);
      EXPECT_EQ(*kept, ProductionTLSIdentityManager::canonicalPeerFingerprint(certificate).value());
    }
  }
  for (int i = 0; i < 2; ++i)
    EXPECT_FALSE(presentedCertificateFingerprint(bytesOf("not a certificate"))) << "errors every time";
}

}  // namespace
}  // namespace lq
