#pragma once
// Unicode character classes that names received from peers are checked against (ICU behind).

#include <string_view>

namespace lq::net {

// True when `utf8` holds a scalar of general category Cc (control) or Cf (format, e.g. the
// zero-width joiner or bidirectional marks), or is not well-formed UTF-8. Thread-safe.
bool containsControlOrFormatCharacter(std::string_view utf8);

}  // namespace lq::net
