#pragma once
// The support window's own texts in the 12 languages, and the maker's support addresses
// (settings of the build).

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "localization/LocalizedTable.h"

namespace lq {

class SupportDiagnosticText {
 public:
  SupportDiagnosticText() = delete;

  enum class Key { title, website, report, refresh, copy, save, copied, together, notice };

  // The key's text in `language` (the current language of HelperLocalization when absent); a
  // code outside the 12 gives English. "together" and "notice" name the support e-mail address.
  static std::string text(Key key, std::optional<std::string_view> language = std::nullopt);
  static std::string_view rawValue(Key key);

  // The table itself, in Key order; "%@" in a text stands for the support e-mail address.
  static std::span<const LocalizedEntry> entries();
};

class SupportDiagnosticLinks {
 public:
  SupportDiagnosticLinks() = delete;

  // The maker's support web page.
  static std::string_view website();
  // The address to which users send their reports themselves.
  static std::string_view emailAddress();
};

}  // namespace lq
