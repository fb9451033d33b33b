#pragma once
// The Mac's wording in a text a person reads: "Mac", "macOS", "Finder", and the Mac's settings
// application under the name each language gives it ("System Settings", "Systemeinstellungen",
// ...). Texts on this system speak of the computer and its desktop instead.

#include <string>
#include <string_view>
#include <vector>

#include "localization/HelperLocalization.h"

namespace lq::testing {

inline const std::vector<std::string_view> kMacWords = {"Mac", "macOS", "Finder", "System Settings"};
// By language index (HelperLocalization::languages).
inline const std::vector<std::string_view> kSystemSettingsNames = {"System Settings",    "系统设置",
                                                                   "系統設定",           "システム設定",
                                                                   "시스템 설정",        "Ajustes del Sistema",
                                                                   "Réglages Système",   "Systemeinstellungen",
                                                                   "Ajustes do Sistema", "Impostazioni di Sistema",
                                                                   "إعدادات النظام",     "Системные настройки"};

// The Mac's words found in `text`, shown in the language of index `language`. A Latin word
// counts only as a whole word: "Mac" in "このMacだけ" does, in "Machine" or "iMac" it does not.
inline std::vector<std::string> macWordsIn(std::string_view text, std::size_t language = 0) {
  auto isAsciiLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  std::vector<std::string> found;
  auto look = [&](std::string_view word, bool wholeWord) {
    for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
      const bool before = at > 0 && isAsciiLetter(text[at - 1]);
      const bool after = at + word.size() < text.size() && isAsciiLetter(text[at + word.size()]);
      if (!wholeWord || (!before && !after)) {
        found.emplace_back(word);
        return;
      }
    }
  };
  for (auto word : kMacWords) look(word, true);
  if (language < kSystemSettingsNames.size()) look(kSystemSettingsNames[language], false);
  return found;
}

// The same for a text shown in the language with code `code`.
inline std::vector<std::string> macWordsIn(std::string_view text, std::string_view code) {
  return macWordsIn(text, HelperLocalization::languageIndex(code).value_or(0));
}

}  // namespace lq::testing
