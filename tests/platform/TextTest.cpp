#include "platform/Text.h"

#include <gtest/gtest.h>

namespace lq {
namespace {

TEST(Text, TrimsUnicodeWhiteSpaceAndLineBreaks) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"  a b  ", "a b"},
      {"\t\n\r a \n", "a"},
      {"\xC2\xA0name\xE3\x80\x80", "name"},          // no-break space, ideographic space
      {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},            // line and paragraph separators
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},            // zero-width space is not white space
      {"a\xC2\x85", "a"},                            // next line
      {"\xFF a \xFF", "\xFF a \xFF"},                // invalid bytes are kept
  };
  for (const auto& c : cases) EXPECT_EQ(trimWhitespaceAndNewlines(c.in), c.out) << c.in;
}

TEST(Text, Utf8Validation) {
  EXPECT_TRUE(isValidUtf8("h\xC3\xA9llo \xF0\x9F\x98\x80"));
  EXPECT_FALSE(isValidUtf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(isValidUtf8("\xF4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(isValidUtf8("\xE2\x82"));          // truncated
}

}  // namespace
}  // namespace lq
