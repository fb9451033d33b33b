#pragma once
// Small text helpers over UTF-8 that need no Unicode library.

#include <string>
#include <string_view>

namespace lq {

// Removes leading and trailing Unicode white space and line breaks (the White_Space property:
// ASCII space, tab and line breaks, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000). Bytes that are not valid UTF-8 are kept as they are.
std::string trimWhitespaceAndNewlines(std::string_view text);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view text);

}  // namespace lq
