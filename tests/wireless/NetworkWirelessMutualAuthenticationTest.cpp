// The authentication frames and the display-name rule, as tables.

#include <gtest/gtest.h>

#include "wireless/NetworkWirelessMutualAuthentication.h"

namespace lq {
namespace {

using Auth = NetworkWirelessMutualAuthentication;
using Kind = Auth::MessageKind;

std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(MutualAuthenticationTest, WireBytesAreIndexPlusOne) {
  EXPECT_EQ(Auth::wireByte(Kind::appHello), 0x01);
  EXPECT_EQ(Auth::wireByte(Kind::helperHello), 0x02);
  EXPECT_EQ(Auth::wireByte(Kind::handoverOffer), 0x03);
  EXPECT_EQ(Auth::wireByte(Kind::handoverReady), 0x04);
  EXPECT_EQ(Auth::wireByte(Kind::handoverCommit), 0x05);
}

TEST(MutualAuthenticationTest, DisplayNameLength) {
  struct Case {
    Bytes header;
    Kind kind;
    std::optional<std::size_t> expected;
  } cases[] = {
      {{0xA6, 0x02, 0x01, 0x00}, Kind::appHello, 0},
      {{0xA6, 0x02, 0x01, 0x05}, Kind::appHello, 5},
      {{0xA6, 0x02, 0x01, 0x60}, Kind::appHello, 96},
      {{0xA6, 0x02, 0x01, 0x61}, Kind::appHello, std::nullopt},  // L = 97
      {{0xA6, 0x02, 0x01, 0xFF}, Kind::appHello, std::nullopt},
      {{0xA6, 0x02, 0x01, 0x00, 0x00}, Kind::appHello, std::nullopt},  // five bytes
      {{0xA6, 0x02, 0x01}, Kind::appHello, std::nullopt},              // three bytes
      {{}, Kind::appHello, std::nullopt},
      {{0xA6, 0x02, 0x03, 0x00}, Kind::appHello, std::nullopt},  // another kind
      {{0xA7, 0x02, 0x01, 0x00}, Kind::appHello, std::nullopt},  // marker
      {{0xA6, 0x03, 0x01, 0x00}, Kind::appHello, std::nullopt},  // marker
      {{0xA6, 0x02, 0x03, 0x00}, Kind::handoverOffer, 0},
      {{0xA6, 0x02, 0x05, 0x00}, Kind::handoverCommit, 0},
      {{0xA6, 0x02, 0x02, 0x03}, Kind::helperHello, 3},
      {{0xA6, 0x02, 0x04, 0x00}, Kind::handoverReady, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Auth::displayNameLength(c.header, c.kind), c.expected) << toHex(c.header);
}

TEST(MutualAuthenticationTest, Frames) {
  const std::string name96 = repeat("\xC3\xA9", 48);  // 48 × é, 96 bytes
  const std::string name97 = name96 + "a";
  struct Case {
    const char* what;
    Kind kind;
    std::optional<std::string> name;
    Bytes expected;
  } cases[] = {
      {"trimmed name", Kind::helperHello, "  Mac  ", {0xA6, 0x02, 0x02, 0x03, 0x4D, 0x61, 0x63}},
      {"no name", Kind::appHello, std::nullopt, {0xA6, 0x02, 0x01, 0x00}},
      {"handover ready", Kind::handoverReady, std::nullopt, {0xA6, 0x02, 0x04, 0x00}},
      {"refused name", Kind::helperHello, "Ma\u200Dc", {0xA6, 0x02, 0x02, 0x00}},
      {"97 bytes", Kind::helperHello, name97, {0xA6, 0x02, 0x02, 0x00}},
      {"blank", Kind::helperHello, " \n ", {0xA6, 0x02, 0x02, 0x00}},
  };
  for (const auto& c : cases) EXPECT_EQ(toHex(Auth::frame(c.kind, c.name)), toHex(c.expected)) << c.what;

  Bytes full = Auth::frame(Kind::appHello, name96);
  ASSERT_EQ(full.size(), 4u + 96u);
  EXPECT_EQ(full[3], 96);
  EXPECT_EQ(Bytes(full.begin() + 4, full.end()), bytesOf(name96));
}

TEST(MutualAuthenticationTest, NormalizedDisplayName) {
  const std::string name96 = repeat("\xC3\xA9", 48);
  struct Case {
    const char* what;
    std::optional<std::string> input;
    std::optional<std::string> expected;
  } cases[] = {
      {"absent", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"only white space", " \t\n\r ", std::nullopt},
      {"ends in a line feed", "Jane's iPad\n", "Jane's iPad"},
      {"line feed inside", "Jane's\niPad", std::nullopt},
      {"tab inside", "Jane's\tiPad", std::nullopt},
      {"zero-width joiner", "Jane\u200D's iPad", std::nullopt},
      {"soft hyphen", "Jane\u00AD", std::nullopt},
      {"right-to-left override", "\u202Eabc", std::nullopt},
      {"inner spaces kept", "  Jane's   iPad  ", "Jane's   iPad"},
      {"ideographic spaces trimmed", "\u3000名前\u3000", "名前"},
      {"no-break spaces trimmed", "\u00A0Name\u00A0", "Name"},
      {"exactly 96 bytes", name96, name96},
      {"97 bytes", name96 + "a", std::nullopt},
      {"97 bytes before trimming", " " + name96, name96},
      {"emoji", "Léa 📱", "Léa 📱"},
  };
  for (const auto& c : cases) EXPECT_EQ(Auth::normalizedDisplayName(c.input), c.expected) << c.what;
}

TEST(MutualAuthenticationTest, DecodeDisplayName) {
  struct Case {
    const char* what;
    Bytes input;
    std::optional<std::string> expected;
  } cases[] = {
      {"empty", {}, std::nullopt},
      {"96 spaces", Bytes(96, ' '), std::nullopt},
      {"97 letters", Bytes(97, 'a'), std::nullopt},
      {"96 letters", Bytes(96, 'a'), std::string(96, 'a')},
      {"not UTF-8", {0xC3, 0x28}, std::nullopt},
      {"lone continuation byte", {'a', 0x80}, std::nullopt},
      {"surrogate", {0xED, 0xA0, 0x80}, std::nullopt},
      {"plain", bytesOf("Phone"), "Phone"},
      {"trimmed", bytesOf(" Phone\n"), "Phone"},
      {"control inside", bytesOf("Ph\x01one"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Auth::decodeDisplayName(c.input), c.expected) << c.what;
}

TEST(MutualAuthenticationTest, EveryNormalizedNameFitsTheLengthByteAndDecodesBack) {
  for (std::string name : {"Mac", "  Studio  ", "名前のデバイス", "Ünïcödé 💻"}) {
    Bytes frame = Auth::frame(Kind::helperHello, name);
    auto length = Auth::displayNameLength(ByteView(frame).first(4), Kind::helperHello);
    ASSERT_TRUE(length);
    ASSERT_EQ(frame.size(), 4 + *length);
    EXPECT_EQ(Auth::decodeDisplayName(ByteView(frame).subspan(4)), Auth::normalizedDisplayName(name));
  }
}

}  // namespace
}  // namespace lq
