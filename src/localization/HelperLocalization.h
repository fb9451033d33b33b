#pragma once
// Localisation: the supported languages, the user's language selection, which language is in
// force, and the catalog's texts. The look-ups are pure functions of their arguments, the
// constant catalog and (where no language is given) the standard user defaults and the
// system's preferred languages; any thread may call them. Texts are never cached by callers:
// they look them up again whenever they refresh.

#include <array>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "localization/LocalizedFormat.h"
#include "localization/LocalizedTable.h"
#include "platform/UserDefaults.h"

namespace lq {

class HelperLocalization {
 public:
  HelperLocalization() = delete;

  // The supported codes; a code's position is its index in every text table.
  static constexpr std::array<std::string_view, kLanguageCount> languages = {
      "en", "zh-Hans", "zh-Hant", "ja", "ko", "es", "fr", "de", "pt-BR", "it", "ar", "ru"};
  // Each language's name in itself, by index.
  static constexpr std::array<std::string_view, kLanguageCount> nativeNames = {
      "English",  "简体中文", "繁體中文",           "日本語",   "한국어",  "Español",
      "Français", "Deutsch",  "Português (Brasil)", "Italiano", "العربية", "Русский"};

  // Where the selection is stored: "auto" or one of `languages`; absent means "auto".
  static constexpr std::string_view selectionKey = "Lumiquill.HelperLanguage";
  static constexpr std::string_view automaticSelection = "auto";

  // The stored selection when it is exactly one of the codes; otherwise "auto".
  static std::string selected(const UserDefaults& defaults);
  // The language in force: an exact code selection wins; otherwise the first preferred
  // language that maps to a supported one (Chinese by script or region, any Portuguese to
  // "pt-BR", others by language tag prefix); "en" when none does.
  static std::string resolve(std::string_view selection, std::span<const std::string> preferredLanguages);
  // resolve() of the standard defaults' selection and the system's preferred languages.
  static std::string currentLanguage();

  // The key's text in `language` (the current language when absent). A key that has a twin
  // named key + "ControlCopy" is shown through the twin; an unknown key comes back unchanged;
  // a code outside `languages` gives English.
  static std::string text(std::string_view key, std::optional<std::string_view> language = std::nullopt);
  // text() with its placeholders filled in (see formatLocalized).
  static std::string format(std::string_view key, std::initializer_list<FormatArgument> arguments,
                            std::optional<std::string_view> language = std::nullopt);

  // The position of `code` in `languages` by exact comparison, or nothing.
  static std::optional<std::size_t> languageIndex(std::string_view code);
  // The native name of a supported code; the English one otherwise.
  static std::string_view nativeName(std::string_view code);

  // The system's preferred languages, most preferred first, as language tags ("pt-BR").
  // By default they come from the environment; tests install their own provider (null puts
  // the environment back). The provider may be called on any thread.
  using PreferredLanguagesProvider = std::function<std::vector<std::string>()>;
  static std::vector<std::string> preferredLanguages();
  static void setPreferredLanguagesProvider(PreferredLanguagesProvider provider);

  // The preferred languages that the locale environment names, with the C library's
  // precedence: the messages locale is the first of $LC_ALL, $LC_MESSAGES and $LANG that is set
  // and not empty. When it is C or POSIX (also with a codeset, "C.UTF-8") or none is set, the
  // list is empty and $LANGUAGE is not consulted; otherwise the entries of $LANGUAGE (a colon
  // list) come first, then the messages locale. "pt_BR.UTF-8" gives "pt-BR", "sr@latin" gives
  // "sr"; empty, C and POSIX entries are skipped; duplicates are dropped.
  using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
  static std::vector<std::string> preferredLanguagesFromEnvironment(const EnvironmentLookup& lookup);
};

// Makes an explicit selection the process's language for everything the system shows, by
// placing it in the volatile argument domain for the life of the process.
class HelperProcessLocalization {
 public:
  HelperProcessLocalization() = delete;

  // The argument-domain key that names the process's languages.
  static constexpr std::string_view languagesKey = "AppleLanguages";

  // {"AppleLanguages": [code]} for a supported code; empty for anything else ("auto" too).
  static std::map<std::string, DefaultsValue> languageOverrides(std::string_view selection);

  // Called first thing at launch, before any other component exists: fixes launchSelection()
  // and merges the overrides of that selection into the argument domain of `defaults`
  // (replacing an earlier "AppleLanguages", keeping every other entry). With "auto" nothing is
  // written; nothing ever reaches the persistent domain.
  static void prepareAtLaunch(UserDefaults& defaults);

  // The selection in force since launch; "auto" until prepareAtLaunch() ran.
  static std::string launchSelection();
};

}  // namespace lq
