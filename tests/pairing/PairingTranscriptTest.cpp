#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pairing/PairingSecurityProfile.h"
#include "pairing/PairingTestSupport.h"
#include "pairing/PairingTranscript.h"

namespace lq {
namespace {

using testing::validTranscript;

Bytes hex(const std::string& text) { return fromHex(text).value(); }
std::string repeat(const std::string& pair, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += pair;
  return out;
}

TEST(PairingTranscriptTest, CanonicalBytesLaidOutByHand) {
  auto t = validTranscript(PairingBootstrap::cableAssisted);
  const Bytes expected =
      hex("01"
          "02" +
          repeat("11", 16) +           //
          "0020" + repeat("22", 32) +  //
          "0020" + repeat("aa", 32) +  //
          "0020" + repeat("bb", 32) +  //
          "01"
          "02");
  ASSERT_EQ(expected.size(), PairingTranscript::kCanonicalLength);
  EXPECT_EQ(t.canonicalBytes(), expected);

  t.bootstrap = PairingBootstrap::recovery;
  EXPECT_EQ(t.canonicalBytes()[1], 0x03);
}

TEST(PairingTranscriptTest, RoleBindingNeedsBothRolesAndEveryLength) {
  struct Case {
    const char* name;
    std::function<void(PairingTranscript&)> change;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"as made", [](PairingTranscript&) {}, true},
      {"roles swapped",
       [](PairingTranscript& t) {
         t.appRole = PairingEndpointRole::helper;
         t.helperRole = PairingEndpointRole::app;
       },
       false},
      {"both app", [](PairingTranscript& t) { t.helperRole = PairingEndpointRole::app; }, false},
      {"both helper", [](PairingTranscript& t) { t.appRole = PairingEndpointRole::helper; }, false},
      {"window of 15", [](PairingTranscript& t) { t.windowID.pop_back(); }, false},
      {"window of 17", [](PairingTranscript& t) { t.windowID.push_back(0); }, false},
      {"nonce of 31", [](PairingTranscript& t) { t.nonce.pop_back(); }, false},
      {"App fingerprint of 33", [](PairingTranscript& t) { t.appFingerprint.push_back(0); }, false},
      {"helper fingerprint empty", [](PairingTranscript& t) { t.helperFingerprint.clear(); }, false},
  };
  for (const auto& c : cases) {
    auto t = validTranscript();
    c.change(t);
    EXPECT_EQ(t.hasValidRoleBinding(), c.valid) << c.name;
  }
}

TEST(PairingTranscriptTest, AppendWritesTheActualLength) {
  Bytes out = {0xee};
  PairingTranscript::append(Bytes{1, 2, 3}, out);
  PairingTranscript::append(Bytes{}, out);
  EXPECT_EQ(out, (Bytes{0xee, 0x00, 0x03, 1, 2, 3, 0x00, 0x00}));
}

TEST(PairingTranscriptTest, RawValuesOfBootstrapsAndRoles) {
  EXPECT_EQ(pairingBootstrapFromRawValue(1), PairingBootstrap::qr);
  EXPECT_EQ(pairingBootstrapFromRawValue(2), PairingBootstrap::cableAssisted);
  EXPECT_EQ(pairingBootstrapFromRawValue(3), PairingBootstrap::recovery);
  EXPECT_FALSE(pairingBootstrapFromRawValue(0));
  EXPECT_FALSE(pairingBootstrapFromRawValue(4));
  EXPECT_EQ(pairingEndpointRoleFromRawValue(1), PairingEndpointRole::app);
  EXPECT_EQ(pairingEndpointRoleFromRawValue(2), PairingEndpointRole::helper);
  EXPECT_FALSE(pairingEndpointRoleFromRawValue(0));
  EXPECT_FALSE(pairingEndpointRoleFromRawValue(3));
}

TEST(PairingSecurityProfileTest, CodeShowsTheFirstFiveBytes) {
  EXPECT_EQ(PairingSecurityProfile::displaySAS(Bytes{0x1a, 0x2b, 0x3c, 0x4d, 0x5e}), "1A2B3-C4D5E");
  Bytes secret(32, 0xff);
  secret[0] = 0x00;
  secret[4] = 0x09;
  EXPECT_EQ(PairingSecurityProfile::displaySAS(secret), "00FFF-FFF09");
  EXPECT_FALSE(PairingSecurityProfile::displaySAS(Bytes{1, 2, 3, 4}));
  EXPECT_FALSE(PairingSecurityProfile::displaySAS(Bytes{}));
  EXPECT_EQ(PairingSecurityProfile::kExporterLabel.size(), 33u);
}

}  // namespace
}  // namespace lq
