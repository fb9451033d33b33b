#pragma once
// Unicode questions about UTF-8 text that need the character database: user-perceived
// characters and their properties. Pure functions, callable from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lq {

// The user-perceived characters (extended grapheme clusters) of `text`, in order, as views into
// `text`. Gives nothing when `text` is not well-formed UTF-8; an empty text has no characters.
std::optional<std::vector<std::string_view>> graphemeClusters(std::string_view text);

// True when the first scalar of `character` has a Unicode numeric type: decimal digits of any
// script ("7", "٣") and other numerics ("½", "Ⅻ"). False for an empty or malformed character.
// A digit followed by combining marks is numeric, as the character it forms.
bool isNumericCharacter(std::string_view character);

// True when `text` holds a scalar of general category Cc (control) or Cf (format, e.g. the
// zero-width joiner or bidirectional marks), or is not well-formed UTF-8.
bool containsControlOrFormatCharacter(std::string_view text);

// `text` in Normalization Form C (canonical decomposition, then canonical composition), so
// canonically equivalent texts become the same bytes; comparing the results byte by byte then
// orders them by Unicode scalar value. Nothing when `text` is not well-formed UTF-8.
std::optional<std::string> canonicalComposition(std::string_view text);

}  // namespace lq
