#include "platform/Bytes.h"

#include <gtest/gtest.h>

namespace lq {
namespace {

TEST(Hex, RoundTripsAndRefusesMalformed) {
  Bytes b{0x00, 0x7f, 0xab, 0xff};
  EXPECT_EQ(toHex(b), "007fabff");
  EXPECT_EQ(toHex(b, true), "007FABFF");
  EXPECT_EQ(fromHex("007FabFF"), b);
  EXPECT_FALSE(fromHex("abc"));
  EXPECT_FALSE(fromHex("zz"));
  EXPECT_EQ(fromHex(""), Bytes{});
}

struct Base64Case {
  const char* text;
  bool decodes;
  const char* plain;  // when it decodes
};

TEST(Base64, StrictStandardDecodingTable) {
  const Base64Case cases[] = {
      {"", true, ""},
      {"Zg==", true, "f"},
      {"Zm8=", true, "fo"},
      {"Zm9v", true, "foo"},
      {"Zm9vYmFy", true, "foobar"},
      {"Zg", false, nullptr},        // padding is required
      {"Zg=", false, nullptr},       // length not a multiple of 4
      {"Z===", false, nullptr},      // too much padding
      {"Zg==Zg==", false, nullptr},  // padding in the middle
      {"Zm9 v", false, nullptr},     // white space
      {"Zm9v\n", false, nullptr},
      {"Zm-_", false, nullptr},  // URL alphabet
      {"====", false, nullptr},
  };
  for (const auto& c : cases) {
    auto got = base64Decode(c.text);
    EXPECT_EQ(got.has_value(), c.decodes) << c.text;
    if (got && c.plain) {
      EXPECT_EQ(asText(*got), c.plain) << c.text;
    }
  }
}

TEST(Base64, CanonicalModeRefusesNonZeroTrailingBits) {
  EXPECT_TRUE(base64Decode("Zh==", false));
  EXPECT_FALSE(base64Decode("Zh==", true));
  EXPECT_TRUE(base64Decode("Zg==", true));
}

TEST(Base64, EncodesAndUrlFormHasNoPadding) {
  EXPECT_EQ(base64Encode(asBytes("foob")), "Zm9vYg==");
  Bytes b{0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64Encode(b), "+/+/");
  EXPECT_EQ(base64UrlEncode(b), "-_-_");
  EXPECT_EQ(base64UrlEncode(asBytes("f")), "Zg");
  EXPECT_EQ(base64UrlDecode("-_-_"), b);
  EXPECT_EQ(base64UrlDecode("Zg"), bytesOf("f"));
  EXPECT_FALSE(base64UrlDecode("Zg=="));
  EXPECT_FALSE(base64UrlDecode("Z"));
}

TEST(BigEndian, WriterAndReaderAgreeAndReaderChecksBounds) {
  Bytes out;
  BigEndianWriter w(out);
  w.u8(1);
  w.u16(0x0203);
  w.u32(0x04050607);
  w.u64(0x08090a0b0c0d0e0fULL);
  w.i16(-2);
  w.text("ab");
  EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xff, 0xfe, 'a', 'b'}));

  BigEndianReader r(out);
  EXPECT_EQ(r.u8(), 1);
  EXPECT_EQ(r.u16(), 0x0203);
  EXPECT_EQ(r.u32(), 0x04050607u);
  EXPECT_EQ(r.u64(), 0x08090a0b0c0d0e0fULL);
  EXPECT_EQ(r.i16(), -2);
  EXPECT_FALSE(r.u32());  // two bytes left: refused without moving
  EXPECT_EQ(r.remaining(), 2u);
  auto rest = r.bytes(2);
  ASSERT_TRUE(rest);
  EXPECT_EQ(asText(*rest), "ab");
  EXPECT_TRUE(r.atEnd());
  EXPECT_FALSE(r.u8());
}

}  // namespace
}  // namespace lq
