// The bootstrap frame byte for byte, its limits, its reading back, and the listeners'
// bootstraps (16 then 32 random bytes, 120 s).

#include <gtest/gtest.h>

#include "pairing/CablePairingBootstrapWire.h"
#include "platform/crypto/SecureRandom.h"
#include "support/TestAppPairing.h"

namespace lq {
namespace {

using Wire = CablePairingBootstrapWire;

TEST(CablePairingBootstrapWireTest, FrameIsMagicBigEndianLengthAndTheURL) {
  const PairingQRCode bootstrap{Bytes(16, 0xfb), Date::fromUnixSeconds(1'900'000'000.9), Bytes(32, 0xff),
                                Bytes(32, 0x3e)};
  const std::string url = bootstrap.encodedURL();
  auto frame = Wire::encode(bootstrap);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->size(), 8 + url.size());
  EXPECT_EQ(url.size(), 150u) << url;
  const Bytes header{'L', 'Q', 'C', 'P', 0x00, 0x00, 0x00, 0x96};
  EXPECT_EQ(Bytes(frame->begin(), frame->begin() + 8), header);
  EXPECT_EQ(asText(ByteView(*frame).subspan(8)), url) << "no terminator";

  EXPECT_EQ(Wire::payloadLength(header), 150u);
  EXPECT_EQ(Wire::decode(*frame), url);
  auto read = testing::parsePairingURL(*Wire::decode(*frame));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->nonce, bootstrap.nonce);
}

TEST(CablePairingBootstrapWireTest, PayloadsOfOneTo4096Bytes) {
  EXPECT_FALSE(Wire::encodePayload(""));
  auto one = Wire::encodePayload("x");
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, (Bytes{'L', 'Q', 'C', 'P', 0, 0, 0, 1, 'x'}));
  auto largest = Wire::encodePayload(std::string(4096, 'a'));
  ASSERT_TRUE(largest);
  EXPECT_EQ(Bytes(largest->begin() + 4, largest->begin() + 8), (Bytes{0, 0, 0x10, 0}));
  EXPECT_EQ(Wire::decode(*largest), std::string(4096, 'a'));
  EXPECT_FALSE(Wire::encodePayload(std::string(4097, 'a')));
}

TEST(CablePairingBootstrapWireTest, ReadsBackOnlyWholeValidFrames) {
  const Bytes good = *Wire::encodePayload("lumiquill://pair");
  auto changed = [&](std::size_t at, std::uint8_t value) {
    Bytes bytes = good;
    bytes[at] = value;
    return bytes;
  };
  const std::pair<const char*, Bytes> bad[] = {
      {"empty", {}},
      {"header only", Bytes(good.begin(), good.begin() + 8)},
      {"short payload", Bytes(good.begin(), good.end() - 1)},
      {"trailing byte",
       [&] {
         Bytes b = good;
         b.push_back('x');
         return b;
       }()},
      {"other magic", changed(3, 'Q')},
      {"lower-case magic", changed(0, 'l')},
      {"length 0", Bytes{'L', 'Q', 'C', 'P', 0, 0, 0, 0}},
      {"length 4097", Bytes{'L', 'Q', 'C', 'P', 0, 0, 0x10, 0x01}},
      {"length in little-endian", changed(4, 16)},
      {"not UTF-8", changed(8, 0xff)},
  };
  for (const auto& [name, bytes] : bad) EXPECT_FALSE(Wire::decode(bytes)) << name;
  EXPECT_FALSE(Wire::payloadLength(Bytes{'L', 'Q', 'C', 'P', 0, 0, 0x10, 0x01}));
  EXPECT_FALSE(Wire::payloadLength(Bytes{'L', 'Q', 'C', 'P', 0, 0, 1})) << "7 bytes";
}

TEST(CablePairingBootstrapWireTest, BootstrapsDrawTheWindowThenTheNonceAndLast120Seconds) {
  Bytes drawn(16, 0x01);
  drawn.insert(drawn.end(), 32, 0x02);
  crypto::ScriptedSecureRandom random(drawn);
  const Date now{800'000'000.25};
  auto bootstrap = Wire::makeBootstrap(Bytes(32, 0xee), now, random);
  ASSERT_TRUE(bootstrap);
  EXPECT_EQ(bootstrap->windowID, Bytes(16, 0x01));
  EXPECT_EQ(bootstrap->nonce, Bytes(32, 0x02));
  EXPECT_EQ(bootstrap->helperFingerprint, Bytes(32, 0xee));
  EXPECT_EQ(bootstrap->expiresAt, now.adding(120));

  crypto::ScriptedSecureRandom failing;
  failing.appendFailure();
  EXPECT_FALSE(Wire::makeBootstrap(Bytes(32, 0xee), now, failing)) << "no window identifier";
  crypto::ScriptedSecureRandom windowOnly(Bytes(16, 0x01));
  EXPECT_FALSE(Wire::makeBootstrap(Bytes(32, 0xee), now, windowOnly)) << "no nonce";
  crypto::ScriptedSecureRandom plenty(Bytes(96, 0x07));
  EXPECT_FALSE(Wire::makeBootstrap(Bytes(31, 0xee), now, plenty)) << "a fingerprint that is not 32 bytes";
}

}  // namespace
}  // namespace lq
