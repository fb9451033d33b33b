#include <gtest/gtest.h>

#include <string>

#include "platform/qr/QrCode.h"
#include "platform/qr/QrImage.h"
#include "support/TempDir.h"

namespace lq::qr {
namespace {

// The three finder patterns: 7 × 7 dark ring, light ring, 3 × 3 dark core.
void expectFinderAt(const ModuleMatrix& m, int left, int top) {
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 7; ++x) {
      const bool ring = x == 0 || y == 0 || x == 6 || y == 6;
      const bool core = x >= 2 && x <= 4 && y >= 2 && y <= 4;
      EXPECT_EQ(m.isDark(left + x, top + y), ring || core) << "module " << left + x << "," << top + y;
    }
  }
}

TEST(QrCodeTest, SmallestSymbolWithFinderPatterns) {
  // Byte mode at level M: version 1 holds 14 bytes, version 2 holds 26.
  auto v1 = encode(std::string(14, 'a'), ErrorCorrection::medium);
  ASSERT_TRUE(v1);
  EXPECT_EQ(v1->size(), 21);
  EXPECT_EQ(v1->version(), 1);
  expectFinderAt(*v1, 0, 0);
  expectFinderAt(*v1, 14, 0);
  expectFinderAt(*v1, 0, 14);

  auto v2 = encode(std::string(15, 'a'), ErrorCorrection::medium);
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->size(), 25);
  // Level L holds 17 bytes in version 1: the level reaches the encoder.
  EXPECT_EQ(encode(std::string(15, 'a'), ErrorCorrection::low)->size(), 21);
}

TEST(QrCodeTest, SameTextSameSymbol) {
  EXPECT_EQ(encode("lumiquill", ErrorCorrection::medium), encode("lumiquill", ErrorCorrection::medium));
  EXPECT_NE(encode("lumiquill", ErrorCorrection::medium), encode("lumiquilm", ErrorCorrection::medium));
}

TEST(QrCodeTest, NothingForNoBytesOrTooMany) {
  EXPECT_FALSE(encode("", ErrorCorrection::medium));
  // Version 40 at level M holds 2,331 bytes.
  EXPECT_TRUE(encode(std::string(2331, 'x'), ErrorCorrection::medium));
  EXPECT_FALSE(encode(std::string(2332, 'x'), ErrorCorrection::medium));
}

TEST(QrCodeTest, ScannerReadsBackTheBytes) {
  if (!testing::haveZbarimg()) GTEST_SKIP() << "zbarimg (package zbar-tools) is not installed";
  testing::TempDir dir;
  for (const std::string& text : {std::string("https://example.invalid/a?b=c&d=e-f_g"), std::string(300, 'Z')}) {
    auto matrix = encode(text, ErrorCorrection::medium);
    ASSERT_TRUE(matrix);
    ASSERT_TRUE(testing::writePbm(*matrix, dir / "symbol.pbm"));
    EXPECT_EQ(testing::decodeWithZbarimg(dir / "symbol.pbm"), text);
  }
}

}  // namespace
}  // namespace lq::qr
