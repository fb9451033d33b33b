#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypto/CryptoFixtures.h"
#include "platform/crypto/P256.h"

namespace lq::crypto {
namespace {

using fixtures::hex;

const Bytes kFixturePoint = hex(fixtures::kPointHex);
const Bytes kFixtureSignature = hex(fixtures::kSignatureHex);

TEST(P256, VerifiesASignatureMadeElsewhere) {
  EXPECT_TRUE(verifyEcdsaSha256Der(kFixturePoint, asBytes("lumiquill"), kFixtureSignature));
  EXPECT_FALSE(verifyEcdsaSha256Der(kFixturePoint, asBytes("lumiquilL"), kFixtureSignature));
}

TEST(P256, SignsAndVerifiesAndRefusesAlteredInput) {
  auto key = P256PrivateKey::generate();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->publicKeyX963()[0], 0x04);
  Bytes message = bytesOf("pointer moved");
  auto signature = key->signEcdsaSha256Der(message);
  ASSERT_TRUE(signature);
  EXPECT_TRUE(key->publicKey().verifyEcdsaSha256Der(message, *signature));
  EXPECT_TRUE(verifyEcdsaSha256Der(key->publicKeyX963(), message, *signature));

  Bytes otherMessage = message;
  otherMessage.back() ^= 1;
  Bytes flipped = *signature;
  flipped[flipped.size() / 2] ^= 0x40;
  Bytes trailing = *signature;
  trailing.push_back(0);
  auto otherKey = P256PrivateKey::generate();
  ASSERT_TRUE(otherKey);

  EXPECT_FALSE(key->publicKey().verifyEcdsaSha256Der(otherMessage, *signature));
  EXPECT_FALSE(key->publicKey().verifyEcdsaSha256Der(message, flipped));
  EXPECT_FALSE(key->publicKey().verifyEcdsaSha256Der(message, trailing));
  EXPECT_FALSE(key->publicKey().verifyEcdsaSha256Der(message, {}));
  EXPECT_FALSE(otherKey->publicKey().verifyEcdsaSha256Der(message, *signature));
}

TEST(P256, EmptyMessageSignsAndVerifies) {
  auto key = P256PrivateKey::generate().value();
  auto signature = key.signEcdsaSha256Der({}).value();
  EXPECT_TRUE(key.publicKey().verifyEcdsaSha256Der({}, signature));
}

TEST(P256, PublicKeyAcceptsOnlyUncompressedPointsOnTheCurve) {
  ASSERT_TRUE(P256PublicKey::fromX963(kFixturePoint));
  EXPECT_EQ(P256PublicKey::fromX963(kFixturePoint)->x963().size(), 65u);

  auto withPrefix = [](std::uint8_t prefix) {
    Bytes b = kFixturePoint;
    b[0] = prefix;
    return b;
  };
  Bytes compressed(kFixturePoint.begin(), kFixturePoint.begin() + 33);
  compressed[0] = 0x02 | (kFixturePoint.back() & 1);
  Bytes offCurve = kFixturePoint;
  offCurve.back() ^= 1;
  Bytes zeroPoint(65, 0);
  zeroPoint[0] = 0x04;

  struct Case {
    const char* name;
    Bytes bytes;
  };
  const std::vector<Case> refused = {
      {"empty", {}},
      {"point at infinity", Bytes{0x00}},
      {"compressed", compressed},
      {"hybrid with the right parity", withPrefix(0x06 | (kFixturePoint.back() & 1))},
      {"hybrid with the wrong parity", withPrefix(0x07 ^ (kFixturePoint.back() & 1))},
      {"prefix 0x00", withPrefix(0x00)},
      {"64 bytes", Bytes(kFixturePoint.begin() + 1, kFixturePoint.end())},
      {"66 bytes",
       [] {
         Bytes b = kFixturePoint;
         b.push_back(0);
         return b;
       }()},
      {"off the curve", offCurve},
      {"all-zero coordinates", zeroPoint},
  };
  for (const auto& c : refused) EXPECT_FALSE(P256PublicKey::fromX963(c.bytes)) << c.name;
}

TEST(P256, Pkcs8RoundTripKeepsTheKey) {
  auto key = P256PrivateKey::generate().value();
  Bytes der = key.pkcs8Der();
  ASSERT_FALSE(der.empty());
  auto restored = P256PrivateKey::fromPkcs8Der(der);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->publicKeyX963(), key.publicKeyX963());
  auto signature = restored->signEcdsaSha256Der(asBytes("x")).value();
  EXPECT_TRUE(key.publicKey().verifyEcdsaSha256Der(asBytes("x"), signature));

  wipeSecret(der);
  EXPECT_TRUE(der.empty());
}

const std::string kFixturePkcs8Hex(fixtures::kKeyPkcs8Hex);

TEST(P256, Pkcs8ReadsAKeyMadeElsewhere) {
  auto key = P256PrivateKey::fromPkcs8Der(hex(kFixturePkcs8Hex));
  ASSERT_TRUE(key);
  EXPECT_EQ(Bytes(key->publicKeyX963().begin(), key->publicKeyX963().end()), kFixturePoint);
}

TEST(P256, Pkcs8RefusesOtherKeysAndMalformedBytes) {
  // The fixture's private scalar with the curve's base point as its public key: not a pair.
  std::string mismatchedHex = kFixturePkcs8Hex;
  mismatchedHex.replace(mismatchedHex.size() - 130, 130,
                        "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c2964fe342e2fe1a7f9b8ee7eb4a7c"
                        "0f9e162bce33576b315ececbb6406837bf51f5");
  EXPECT_FALSE(P256PrivateKey::fromPkcs8Der(hex(mismatchedHex)));

  Bytes good = P256PrivateKey::generate()->pkcs8Der();
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes truncated(good.begin(), good.end() - 1);
  // Made with the OpenSSL command line.
  Bytes p384 =
      hex("3081b6020100301006072a8648ce3d020106052b8104002204819e30819b02010104308d0a774e2b79a86068ef047102e24f925f4cc5"
          "c6a9a3105c70a72725cedf64d647047f97d46281f815bc81b0281cc6d5a16403620004b906f98ff1bd94d3f8be5294748b873b3c98e0"
          "5eadd7e5bd295aa69b3cbb33a575f2ea05ef3bdbd1a119bc76a1102b24242284f730c9aec1067fb82b25f5d8a8835027cdba2cf55718"
          "d1d1e2b7552b87ddd8c7f726d1441a6c1e1f16ac726766");
  Bytes ed25519 =
      hex("302e020100300506032b65700422042032d7730ff7053654c32f1624469942bef2e201af3dd5b9abb0f53a8ea36f1dfc");

  EXPECT_FALSE(P256PrivateKey::fromPkcs8Der({}));
  EXPECT_FALSE(P256PrivateKey::fromPkcs8Der(trailing));
  EXPECT_FALSE(P256PrivateKey::fromPkcs8Der(truncated));
  EXPECT_FALSE(P256PrivateKey::fromPkcs8Der(p384));
  EXPECT_FALSE(P256PrivateKey::fromPkcs8Der(ed25519));
  EXPECT_FALSE(P256PrivateKey::fromPkcs8Der(asBytes("not a key at all")));
}

}  // namespace
}  // namespace lq::crypto
