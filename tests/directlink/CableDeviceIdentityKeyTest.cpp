// Verification, hash and nonce of the device-identity exchange, with keys made in the test.
#include <gtest/gtest.h>

#include "directlink/CableDeviceIdentityControl.h"
#include "directlink/CableDeviceIdentityKey.h"
#include "platform/crypto/P256.h"
#include "platform/crypto/SecureRandom.h"
#include "platform/crypto/Sha256.h"

namespace lq {
namespace {

using Control = CableDeviceIdentityControl;
using Code = CableDeviceIdentityError::Code;

class CableDeviceIdentityKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto k = crypto::P256PrivateKey::generate();
    ASSERT_TRUE(k);
    appKey_.emplace(*k);
    auto nonce = Control::freshNonce();
    ASSERT_TRUE(nonce);
    challenge_.emplace(Control::Challenge::make(Uuid::random(), nonce.value()).value());
  }

  Bytes publicKey() const { return Bytes(appKey_->publicKeyX963().begin(), appKey_->publicKeyX963().end()); }

  // What the App does: sign the transcript of `challenge` with its route generation and key.
  Bytes sign(const Control::Challenge& challenge, std::uint64_t generation, const Bytes& key) const {
    return *appKey_->signEcdsaSha256Der(Control::transcript(challenge, generation, key).value());
  }

  Bytes transcript(std::uint64_t generation = kGeneration) const {
    return Control::transcript(*challenge_, generation, publicKey()).value();
  }

  static constexpr std::uint64_t kGeneration = 0x0102030405060708;
  std::optional<crypto::P256PrivateKey> appKey_;
  std::optional<Control::Challenge> challenge_;
};

TEST_F(CableDeviceIdentityKeyTest, AGoodProofYieldsTheHashOfTheKey) {
  const Bytes key = publicKey();
  auto identity = CableDeviceIdentityKey::verify(sign(*challenge_, kGeneration, key), transcript(), key);
  ASSERT_TRUE(identity);
  const auto digest = crypto::sha256(key);
  EXPECT_EQ(identity.value(), *DeviceIdentityID::fromBytes(digest));
}

TEST_F(CableDeviceIdentityKeyTest, TamperedTranscriptsFail) {
  const Bytes key = publicKey();
  const Bytes signature = sign(*challenge_, kGeneration, key);

  Control::Nonce otherNonce = challenge_->nonce();
  otherNonce[31] ^= 1;
  const auto otherNonceChallenge = Control::Challenge::make(challenge_->helperRouteGeneration(), otherNonce).value();
  const auto otherRouteChallenge = Control::Challenge::make(Uuid::random(), challenge_->nonce()).value();
  const auto otherKey = crypto::P256PrivateKey::generate();
  ASSERT_TRUE(otherKey);
  const Bytes otherPublicKey(otherKey->publicKeyX963().begin(), otherKey->publicKeyX963().end());

  struct Case {
    const char* what;
    Bytes message;
    Bytes key;
  } cases[] = {
      {"another nonce", Control::transcript(otherNonceChallenge, kGeneration, key).value(), key},
      {"another route identifier", Control::transcript(otherRouteChallenge, kGeneration, key).value(), key},
      {"another route generation", transcript(kGeneration + 1), key},
      // The proof names another key: the transcript binds it, and the signature is not by it.
      {"another key", Control::transcript(*challenge_, kGeneration, otherPublicKey).value(), otherPublicKey},
      {"signed key, transcript of another", Control::transcript(*challenge_, kGeneration, otherPublicKey).value(), key},
  };
  for (const auto& c : cases) {
    auto result = CableDeviceIdentityKey::verify(signature, c.message, c.key);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().code, Code::verificationFailed) << c.what;
  }
}

TEST_F(CableDeviceIdentityKeyTest, MalformedSignaturesFail) {
  const Bytes key = publicKey();
  Bytes good = sign(*challenge_, kGeneration, key);
  Bytes flipped = good;
  flipped[flipped.size() / 2] ^= 0x40;
  Bytes trailing = good;
  trailing.push_back(0);
  const Bytes cases[] = {{}, Bytes(81, 0x30), Bytes(80, 0x30), flipped, trailing, Bytes{0x30, 0x00}};
  for (const auto& signature : cases) {
    auto result = CableDeviceIdentityKey::verify(signature, transcript(), key);
    ASSERT_FALSE(result) << signature.size();
    EXPECT_EQ(result.error().code, Code::verificationFailed) << signature.size();
  }
}

TEST_F(CableDeviceIdentityKeyTest, KeysThatAreNotUncompressedCurvePointsAreUnavailable) {
  const Bytes key = publicKey();
  const Bytes signature = sign(*challenge_, kGeneration, key);
  Bytes offCurve = key;
  offCurve[64] ^= 1;  // Y no longer matches X
  Bytes hybrid = key;
  hybrid[0] = static_cast<std::uint8_t>(0x06 | (key[64] & 1));  // same point, hybrid encoding
  Bytes compressedPrefix = key;
  compressedPrefix[0] = 0x02;
  Bytes zero(65, 0);
  zero[0] = 0x04;
  struct Case {
    const char* what;
    Bytes key;
  } cases[] = {
      {"off the curve", offCurve},
      {"hybrid", hybrid},
      {"compressed prefix", compressedPrefix},
      {"all zero", zero},
      {"64 bytes", Bytes(key.begin(), key.end() - 1)},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    auto result = CableDeviceIdentityKey::verify(signature, transcript(), c.key);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().code, Code::publicKeyUnavailable) << c.what;
  }
}

TEST_F(CableDeviceIdentityKeyTest, TheWholeExchangeOverTheWire) {
  // Helper: challenge.
  Bytes toApp = Control::encode(*challenge_).value();
  auto received = Control::decodeOne(toApp);
  ASSERT_TRUE(received && received->has_value());
  const auto& challenge = std::get<Control::Challenge>(**received);

  // App: proof with its name.
  const Bytes key = publicKey();
  auto proof = Control::Proof::make(kGeneration, key, sign(challenge, kGeneration, key), " Ana's iPad ").value();
  Bytes toHelper = Control::encode(proof).value();

  // Helper: decode, verify, acknowledge.
  auto decoded = Control::decodeOne(toHelper);
  ASSERT_TRUE(decoded && decoded->has_value());
  const auto& got = std::get<Control::Proof>(**decoded);
  EXPECT_EQ(got.displayName(), "Ana's iPad");
  const Bytes message = Control::transcript(*challenge_, got.appRouteGeneration(), got.publicKey()).value();
  auto identity = CableDeviceIdentityKey::verify(got.signature(), message, got.publicKey());
  ASSERT_TRUE(identity);
  auto hash = Control::transcriptHash(*challenge_, got.appRouteGeneration(), got.publicKey());
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash.value(), crypto::sha256(message));
  auto ack = Control::Acknowledgement::make(identity.value(), got.appRouteGeneration(),
                                            challenge_->helperRouteGeneration(), hash.value());
  ASSERT_TRUE(ack);
  Bytes frame = Control::encode(ack.value()).value();
  EXPECT_EQ(frame.size(), 100u);
  EXPECT_EQ(**Control::decodeOne(frame), Control::Message(ack.value()));
}

TEST(CableDeviceIdentityNonce, FreshAndFailingClosed) {
  auto a = Control::freshNonce();
  auto b = Control::freshNonce();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.value(), b.value());

  crypto::ScriptedSecureRandom failing;
  failing.appendFailure();
  auto failed = Control::freshNonce(failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), CableDeviceIdentityError::randomFailure(Control::randomSourceFailureStatus));
  EXPECT_NE(Control::randomSourceFailureStatus, 0);

  const Bytes scripted(32, 0x5A);
  crypto::ScriptedSecureRandom fixed(scripted);
  auto nonce = Control::freshNonce(fixed);
  ASSERT_TRUE(nonce);
  EXPECT_EQ(Bytes(nonce.value().begin(), nonce.value().end()), scripted);
  EXPECT_FALSE(Control::freshNonce(fixed));  // the script ran out: a failure, never a short nonce
}

TEST(CableDeviceIdentityHash, SameFailuresAsTheTranscript) {
  const auto challenge = Control::Challenge::make(Uuid::random(), Bytes(32, 1)).value();
  Bytes key(65, 2);
  key[0] = 4;
  EXPECT_EQ(Control::transcriptHash(challenge, 0, key).error().code, Code::invalidField);
  EXPECT_EQ(Control::transcriptHash(challenge, 1, Bytes(64, 4)).error().code, Code::invalidField);
}

}  // namespace
}  // namespace lq
