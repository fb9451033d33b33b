#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pairing/PairingQRCode.h"
#include "platform/crypto/SecureRandom.h"
#include "platform/qr/QrImage.h"
#include "support/TempDir.h"

namespace lq {
namespace {

Bytes sequence(std::uint8_t first, std::size_t count) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

// Three bytes fb ff bf are "+/+/" in standard base64: every URL-unsafe character appears.
Bytes unsafeInStandardBase64() {
  Bytes out;
  for (int i = 0; i < 10; ++i) out.insert(out.end(), {0xfb, 0xff, 0xbf});
  out.insert(out.end(), {0xfb, 0xff});
  return out;
}

PairingQRCode payload() {
  // 2026-01-01T00:00:00.9Z
  return PairingQRCode{sequence(0x00, 16), Date::fromUnixSeconds(1767225600.9), unsafeInStandardBase64(),
                       sequence(0xa0, 32)};
}

TEST(PairingQRCodeTest, URLWithTheFiveItemsInOrder) {
  EXPECT_EQ(payload().encodedURL(),
            "lumiquill://pair?v=1"
            "&w=AAECAwQFBgcICQoLDA0ODw"
            "&e=1767225600"
            "&m=-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_8"
            "&n=oKGio6SlpqeoqaqrrK2ur7CxsrO0tba3uLm6u7y9vr8");
}

TEST(PairingQRCodeTest, ExpiryIsRoundedDownToWholeSeconds) {
  auto code = payload();
  const std::vector<std::pair<double, std::string>> cases = {
      {1767225600.0, "&e=1767225600&"},
      {1767225600.999, "&e=1767225600&"},
      {1767225601.0, "&e=1767225601&"},
      {0.5, "&e=0&"},
      {-10.0, "&e=0&"},  // before 1970: outside what any maker sets
  };
  for (const auto& [unixSeconds, item] : cases) {
    code.expiresAt = Date::fromUnixSeconds(unixSeconds);
    EXPECT_NE(code.encodedURL().find(item), std::string::npos) << unixSeconds << ": " << code.encodedURL();
  }
}

TEST(PairingQRCodeTest, MakeDrawsANonceAndChecksTheLengths) {
  crypto::ScriptedSecureRandom random(sequence(0x40, 32));
  const Date expiry = Date::fromUnixSeconds(1'800'000'000);
  auto made = PairingQRCode::make(sequence(0, 16), expiry, sequence(0x80, 32), random);
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, (PairingQRCode{sequence(0, 16), expiry, sequence(0x80, 32), sequence(0x40, 32)}));

  random.append(sequence(0x40, 64));
  EXPECT_FALSE(PairingQRCode::make(sequence(0, 15), expiry, sequence(0x80, 32), random));
  EXPECT_FALSE(PairingQRCode::make(sequence(0, 16), expiry, sequence(0x80, 33), random));
  EXPECT_EQ(random.available(), 64u);  // no nonce drawn for a payload that cannot be made

  crypto::ScriptedSecureRandom failing;
  failing.appendFailure();
  EXPECT_FALSE(PairingQRCode::make(sequence(0, 16), expiry, sequence(0x80, 32), failing));
}

TEST(PairingQRCodeTest, SymbolScansBackToTheURL) {
  if (!testing::haveZbarimg()) GTEST_SKIP() << "zbarimg (package zbar-tools) is not installed";
  auto code = PairingQRCode::make(sequence(0, 16), Date::fromUnixSeconds(1'800'000'000), sequence(0x80, 32),
                                  crypto::SecureRandom::system());
  ASSERT_TRUE(code);
  auto symbol = code->symbol();
  ASSERT_TRUE(symbol);
  testing::TempDir dir;
  ASSERT_TRUE(testing::writePbm(*symbol, dir / "pairing.pbm"));
  EXPECT_EQ(testing::decodeWithZbarimg(dir / "pairing.pbm"), code->encodedURL());
}

}  // namespace
}  // namespace lq
