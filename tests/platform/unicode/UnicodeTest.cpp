#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/unicode/Unicode.h"

namespace lq {
namespace {

TEST(Unicode, GraphemeClustersKeepCombiningSequencesTogether) {
  // "1" + COMBINING ACUTE ACCENT, a keycap "2", "é" precomposed, CR LF.
  std::string text =
      "1\xCC\x81"
      "2\xEF\xB8\x8F\xE2\x83\xA3"
      "\xC3\xA9"
      "\r\n";
  auto clusters = graphemeClusters(text);
  ASSERT_TRUE(clusters);
  EXPECT_EQ(*clusters, (std::vector<std::string_view>{"1\xCC\x81", "2\xEF\xB8\x8F\xE2\x83\xA3", "\xC3\xA9", "\r\n"}));
  EXPECT_EQ(graphemeClusters(""), std::vector<std::string_view>{});
}

TEST(Unicode, GraphemeClustersRefuseMalformedUtf8) {
  EXPECT_FALSE(graphemeClusters("1\xC0\x80"));
  EXPECT_FALSE(graphemeClusters("\xFF"));
}

TEST(Unicode, NumericCharactersFollowTheNumericType) {
  struct Case {
    const char* character;
    bool numeric;
  };
  const Case cases[] = {
      {"0", true},
      {"9", true},
      {"\xD9\xA3", true},      // ARABIC-INDIC DIGIT THREE
      {"\xC2\xBD", true},      // VULGAR FRACTION ONE HALF
      {"\xE2\x85\xAB", true},  // ROMAN NUMERAL TWELVE
      {"1\xCC\x81", true},     // digit with a combining mark
      {".", false},
      {"a", false},
      {"-", false},
      {"", false},
      {"\xCC\x81", false},
      {"\xC3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isNumericCharacter(c.character), c.numeric) << c.character;
}

TEST(UnicodeTest, ControlAndFormatCharacters) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"Mac", false},
      {"J\xC3\xBCrgen\xE2\x80\x99s iPad", false},
      {"\xE5\x90\x8D\xE5\x89\x8D", false},
      {"a\tb", true},       // Cc
      {"a\nb", true},       // Cc
      {"a\x7f", true},      // DEL, Cc
      {"a\xC2\x85", true},  // NEXT LINE, Cc
      {"a\xE2\x80\x8D"
       "b",
       true},  // ZERO WIDTH JOINER, Cf
      {"\xE2\x80\xAE"
       "abc",
       true},                  // RIGHT-TO-LEFT OVERRIDE, Cf
      {"\xEF\xBB\xBF", true},  // BYTE ORDER MARK, Cf
      {"a\xFF", true},         // not UTF-8
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(containsControlOrFormatCharacter(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace lq
