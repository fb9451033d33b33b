#pragma once
// The About submenu's version row.

#include <optional>
#include <string>
#include <string_view>

#include "platform/Bundle.h"

namespace lq {

class HelperVersionFormatter {
 public:
  HelperVersionFormatter() = delete;

  // The key's value trimmed of white space and line breaks when it is a text that is not blank;
  // otherwise nothing (no dictionary, no such key, a value of another kind, a blank text).
  static std::optional<std::string> value(std::string_view key, const InfoDictionary* info);
  // "versionFormat" with the short version and the build (each "unknown" when absent), in the
  // current language.
  static std::string text(const InfoDictionary* info);
};

}  // namespace lq
