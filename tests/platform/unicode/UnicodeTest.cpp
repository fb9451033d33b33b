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

}  // namespace
}  // namespace lq
