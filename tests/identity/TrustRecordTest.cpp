#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "identity/TrustRecord.h"

namespace lq {
namespace {

TrustRecord validRecord() {
  return TrustRecord{TrustRecord::schemaVersion, Bytes(32, 0xab), PeerRole::iosClient,        bytesOf("certificate"), 1,
                     Date{700'000'000.25},       std::nullopt,    TrustRecordState::prepared, Bytes(32, 0xcd)};
}

TEST(TrustRecord, ValidationRules) {
  struct Case {
    const char* name;
    std::function<void(TrustRecord&)> change;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"as made", [](TrustRecord&) {}, true},
      {"version 2", [](TrustRecord& r) { r.version = 2; }, false},
      {"version 0", [](TrustRecord& r) { r.version = 0; }, false},
      {"peerID of 31 bytes", [](TrustRecord& r) { r.peerID.resize(31); }, false},
      {"peerID of 33 bytes", [](TrustRecord& r) { r.peerID.resize(33); }, false},
      {"credential of 16,384 bytes", [](TrustRecord& r) { r.publicCredential.assign(16384, 1); }, true},
      {"credential of 16,385 bytes", [](TrustRecord& r) { r.publicCredential.assign(16385, 1); }, false},
      {"empty credential", [](TrustRecord& r) { r.publicCredential.clear(); }, false},
      {"pairingVersion 0", [](TrustRecord& r) { r.pairingVersion = 0; }, false},
      {"pairingVersion 65,535", [](TrustRecord& r) { r.pairingVersion = 65535; }, true},
      {"authenticated when created", [](TrustRecord& r) { r.lastAuthenticatedAt = r.createdAt; }, true},
      {"authenticated later", [](TrustRecord& r) { r.lastAuthenticatedAt = r.createdAt.adding(1); }, true},
      {"authenticated a fraction earlier", [](TrustRecord& r) { r.lastAuthenticatedAt = r.createdAt.adding(-0.001); },
       false},
      {"no ceremony", [](TrustRecord& r) { r.ceremonyID.reset(); }, true},
      {"empty ceremony", [](TrustRecord& r) { r.ceremonyID = Bytes{}; }, false},
      {"ceremony of 31 bytes", [](TrustRecord& r) { r.ceremonyID = Bytes(31, 1); }, false},
      {"role macServer, state revoked",
       [](TrustRecord& r) {
         r.role = PeerRole::macServer;
         r.state = TrustRecordState::revoked;
       },
       true},
  };
  for (const auto& c : cases) {
    TrustRecord record = validRecord();
    c.change(record);
    auto result = record.validated();
    EXPECT_EQ(result.ok(), c.valid) << c.name;
    if (result) {
      EXPECT_EQ(*result, record) << c.name;
    } else {
      EXPECT_EQ(result.error(), TrustStoreError::corrupt()) << c.name;
    }
  }
}

TEST(TrustRecord, EqualityTakesEveryFieldIntoAccount) {
  TrustRecord a = validRecord();
  TrustRecord b = a;
  EXPECT_EQ(a, b);
  b.lastAuthenticatedAt = a.createdAt;
  EXPECT_NE(a, b);
  b = a;
  b.createdAt = a.createdAt.adding(1e-6);
  EXPECT_NE(a, b);
  b = a;
  b.ceremonyID.reset();
  EXPECT_NE(a, b);
}

TEST(TrustRecord, JsonWritesCompactlyAndLeavesAbsentFieldsOut) {
  TrustRecord record = validRecord();
  record.ceremonyID.reset();
  std::string text = record.jsonText().value();
  EXPECT_EQ(text, "{\"version\":1,\"peerID\":\"" + base64Encode(record.peerID) +
                      "\",\"role\":\"iosClient\",\"publicCredential\":\"Y2VydGlmaWNhdGU=\",\"pairingVersion\":1,"
                      "\"createdAt\":700000000.25,\"state\":\"prepared\"}");
  EXPECT_EQ(TrustRecord::fromJsonText(text), record);
}

TEST(TrustRecord, JsonRoundTripsEveryFieldAndDateExactly) {
  const std::vector<double> dates = {0.0,
                                     -0.0,
                                     1.0,
                                     700'000'000.123456789,
                                     -978'307'200.5,
                                     0.1 + 0.2,
                                     std::nextafter(800'000'000.0, 1e10),
                                     1e300,
                                     std::numeric_limits<double>::denorm_min(),
                                     std::numeric_limits<double>::max()};
  for (double seconds : dates) {
    TrustRecord record = validRecord();
    record.createdAt = Date{seconds};
    record.lastAuthenticatedAt = Date{seconds};
    record.state = TrustRecordState::tombstoned;
    record.role = PeerRole::macServer;
    auto text = record.jsonText();
    ASSERT_TRUE(text) << seconds;
    auto decoded = TrustRecord::fromJsonText(*text);
    ASSERT_TRUE(decoded) << *text;
    EXPECT_EQ(*decoded, record) << *text;
    EXPECT_EQ(std::signbit(decoded->createdAt.secondsSinceReferenceDate), std::signbit(seconds)) << *text;
  }
}

TEST(TrustRecord, DateThatIsNotANumberCannotBeWritten) {
  TrustRecord record = validRecord();
  record.createdAt = Date{std::numeric_limits<double>::infinity()};
  EXPECT_FALSE(record.jsonText());
  record = validRecord();
  record.lastAuthenticatedAt = Date{std::nan("")};
  EXPECT_FALSE(record.jsonText());
}

std::string objectWith(const std::string& members) {
  return "{\"version\":1,\"peerID\":\"" + base64Encode(Bytes(32, 0xab)) +
         "\",\"role\":\"iosClient\",\"publicCredential\":\"Y2VydGlmaWNhdGU=\",\"pairingVersion\":1,"
         "\"createdAt\":700000000.25,\"state\":\"trusted\"" +
         members + "}";
}

std::string replacing(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(TrustRecord, JsonReadingIsLenientOnlyWhereAllowed) {
  const std::string base = objectWith("");
  struct Case {
    const char* name;
    std::string text;
    bool decodes;
  };
  const std::vector<Case> cases = {
      {"as written", base, true},
      {"unknown keys", objectWith(",\"note\":{\"x\":[1,2]},\"z\":null"), true},
      {"keys in another order",
       "{\"state\":\"trusted\",\"createdAt\":700000000.25,\"pairingVersion\":1,\"publicCredential\":"
       "\"Y2VydGlmaWNhdGU=\",\"role\":\"iosClient\",\"peerID\":\"" +
           base64Encode(Bytes(32, 0xab)) + "\",\"version\":1}",
       true},
      {"white space", replacing(base, ",\"role\":", " ,\n \"role\" : "), true},
      {"null optionals", objectWith(",\"lastAuthenticatedAt\":null,\"ceremonyID\":null"), true},
      {"integer date", replacing(base, "700000000.25", "700000000"), true},
      {"exponent date", replacing(base, "700000000.25", "7.0000000025e8"), true},
      {"pairingVersion 65535", replacing(base, "\"pairingVersion\":1", "\"pairingVersion\":65535"), true},
      {"state active", replacing(base, "\"trusted\"", "\"active\""), false},
      {"state in other case", replacing(base, "\"trusted\"", "\"Trusted\""), false},
      {"unknown role", replacing(base, "\"iosClient\"", "\"watch\""), false},
      {"version as text", replacing(base, "\"version\":1", "\"version\":\"1\""), false},
      {"version as fraction", replacing(base, "\"version\":1", "\"version\":1.5"), false},
      {"version negative", replacing(base, "\"version\":1", "\"version\":-1"), false},
      {"version 65536", replacing(base, "\"version\":1", "\"version\":65536"), false},
      {"pairingVersion 65536", replacing(base, "\"pairingVersion\":1", "\"pairingVersion\":65536"), false},
      {"date as text", replacing(base, "700000000.25", "\"700000000.25\""), false},
      {"date null", replacing(base, "700000000.25", "null"), false},
      {"lastAuthenticatedAt as text", objectWith(",\"lastAuthenticatedAt\":\"now\""), false},
      {"ceremonyID as number", objectWith(",\"ceremonyID\":12"), false},
      {"ceremonyID not Base64", objectWith(",\"ceremonyID\":\"@@@@\""), false},
      {"Base64 without padding", replacing(base, "Y2VydGlmaWNhdGU=", "Y2VydGlmaWNhdGU"), false},
      {"Base64 with a line break", replacing(base, "Y2VydGlm", "Y2Vy\\ndGlm"), false},
      {"URL-safe Base64", replacing(base, "Y2VydGlmaWNhdGU=", "-_-_"), false},
      {"peerID missing", replacing(base, "\"peerID\"", "\"peerId\""), false},
      {"state missing", replacing(base, ",\"state\":\"trusted\"", ""), false},
      {"not an object", "[" + base + "]", false},
      {"not JSON", "{\"version\":1,", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TrustRecord::fromJsonText(c.text).has_value(), c.decodes) << c.name;
}

TEST(TrustRecord, DecodingAppliesNoRecordRule) {
  auto decoded = TrustRecord::fromJsonText(replacing(objectWith(""), "\"version\":1", "\"version\":2"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->version, 2);
  EXPECT_FALSE(decoded->validated());
}

}  // namespace
}  // namespace lq
