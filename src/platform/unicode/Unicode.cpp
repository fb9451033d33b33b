#include "platform/unicode/Unicode.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/Text.h"

namespace lq {

std::optional<std::vector<std::string_view>> graphemeClusters(std::string_view text) {
  if (!isValidUtf8(text) || text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return std::nullopt;
  std::vector<std::string_view> out;
  if (text.empty()) return out;

  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
  UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
  if (U_SUCCESS(status)) ubrk_setUText(it, ut, &status);
  if (U_FAILURE(status)) {
    ubrk_close(it);
    utext_close(ut);
    return std::nullopt;
  }
  // Over UTF-8 text the iterator's positions are byte offsets.
  std::int32_t start = ubrk_first(it);
  for (std::int32_t end = ubrk_next(it); end != UBRK_DONE; start = end, end = ubrk_next(it))
    out.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
  ubrk_close(it);
  utext_close(ut);
  return out;
}

bool isNumericCharacter(std::string_view character) {
  if (character.empty()) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(character.data());
  std::int32_t length = character.size() > 4 ? 4 : static_cast<std::int32_t>(character.size());
  std::int32_t offset = 0;
  UChar32 scalar;
  U8_NEXT(bytes, offset, length, scalar);
  if (scalar < 0) return false;
  return u_getIntPropertyValue(scalar, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool containsControlOrFormatCharacter(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return true;
  auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return true;  // malformed
    auto category = u_charType(c);
    if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) return true;
  }
  return false;
}

std::optional<std::string> canonicalComposition(std::string_view text) {
  if (!isValidUtf8(text) || text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 2))
    return std::nullopt;
  // ASCII is its own normal form: the names the menu sorts mostly are.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(text);

  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  if (U_FAILURE(status)) return std::nullopt;

  // UTF-8 → UTF-16 (never more units than bytes).
  std::vector<UChar> source(text.size() + 1);
  std::int32_t sourceLength = 0;
  u_strFromUTF8(source.data(), static_cast<std::int32_t>(source.size()), &sourceLength, text.data(),
                static_cast<std::int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  if (unorm2_isNormalized(nfc, source.data(), sourceLength, &status) && U_SUCCESS(status)) return std::string(text);
  status = U_ZERO_ERROR;

  // Composition may grow the text (up to three times for some scripts); ask for the size first.
  std::int32_t normalizedLength = unorm2_normalize(nfc, source.data(), sourceLength, nullptr, 0, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  status = U_ZERO_ERROR;
  std::vector<UChar> normalized(static_cast<std::size_t>(normalizedLength) + 1);
  normalizedLength = unorm2_normalize(nfc, source.data(), sourceLength, normalized.data(),
                                      static_cast<std::int32_t>(normalized.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;

  std::int32_t utf8Length = 0;
  u_strToUTF8(nullptr, 0, &utf8Length, normalized.data(), normalizedLength, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  status = U_ZERO_ERROR;
  std::string out(static_cast<std::size_t>(utf8Length), '\0');
  u_strToUTF8(out.data(), utf8Length, &utf8Length, normalized.data(), normalizedLength, &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
  return out;
}

}  // namespace lq
