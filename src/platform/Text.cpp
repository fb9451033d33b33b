#include "platform/Text.h"

#include <cstdint>

namespace lq {
namespace {

// Decodes one well-formed scalar at `i`; returns its length, or 0 when malformed.
std::size_t decodeScalar(std::string_view s, std::size_t i, char32_t& out) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t c = b(i);
  std::size_t len;
  char32_t min;
  if (c < 0x80) {
    out = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, out = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, out = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, out = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    out = (out << 6) | (b(i + k) & 0x3F);
  }
  if (out < min || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF)) return 0;
  return len;
}

bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string trimWhitespaceAndNewlines(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c;
    std::size_t len = decodeScalar(text, begin, c);
    if (len == 0 || !isWhiteSpace(c)) break;
    begin += len;
  }
  // Scan forward, remembering where the last non-space scalar ended.
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < text.size()) {
    char32_t c;
    std::size_t len = decodeScalar(text, i, c);
    if (len == 0) {
      ++i;
      end = i;
      continue;
    }
    i += len;
    if (!isWhiteSpace(c)) end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    std::size_t len = decodeScalar(text, i, c);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace lq
