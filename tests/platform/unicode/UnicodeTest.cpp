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

TEST(Unicode, CanonicalCompositionMakesEquivalentTextsEqual) {
  struct Case {
    std::string input;
    std::string composed;
  };
  const std::vector<Case> cases = {
      {"Anna's iPad", "Anna's iPad"},                            // ASCII stays
      {"Zo\x65\xCC\x88", "Zo\xC3\xAB"},                          // e + COMBINING DIAERESIS → ë
      {"\xE2\x84\xAB", "\xC3\x85"},                              // ANGSTROM SIGN → Å (a singleton)
      {"\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", "\xED\x95\x9C"},  // Hangul jamo → 한
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},                // already composed
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(canonicalComposition(c.input), c.composed) << c.input;
  EXPECT_EQ(canonicalComposition("\xC3"), std::nullopt) << "cut sequence";
  EXPECT_EQ(canonicalComposition("\xED\xA0\x80"), std::nullopt) << "surrogate";
}

TEST(Unicode, ComposedBytesCompareInScalarOrder) {
  // "É" composed (U+00C9) sorts after "Z" and before "a"+... by scalar value; the decomposed
  // spelling sorts the same once composed.
  auto decomposed = *canonicalComposition("E\xCC\x81va");
  EXPECT_LT(std::string("Zed"), decomposed);
  EXPECT_LT(std::string("Zed"), std::string("alex")) << "upper case before lower case";
  EXPECT_LT(std::string("alex"), decomposed);
  // U+FF21 (fullwidth A, three bytes) after U+00FF (two bytes): UTF-8 order is scalar order.
  EXPECT_LT(*canonicalComposition("\xC3\xBF"), *canonicalComposition("\xEF\xBC\xA1"));
}

}  // namespace
}  // namespace lq
