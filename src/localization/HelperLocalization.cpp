#include "localization/HelperLocalization.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "localization/HelperLocalizationCatalog.h"

namespace lq {
namespace {

constexpr std::string_view kTwinSuffix = "ControlCopy";

const LocalizedTable& catalog() {
  static const auto* table = new LocalizedTable(helperLocalizationCatalog());  // never destroyed
  return *table;
}

std::string lowercased(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return out;
}

std::mutex providerMutex;
HelperLocalization::PreferredLanguagesProvider& installedProvider() {
  static auto* provider = new HelperLocalization::PreferredLanguagesProvider;  // never destroyed
  return *provider;
}

std::vector<std::string> environmentPreferredLanguages() {
  return HelperLocalization::preferredLanguagesFromEnvironment([](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  });
}

// "pt_BR.UTF-8" → "pt-BR"; "C", "POSIX" and empty → nothing.
std::optional<std::string> languageTagOfLocale(std::string_view locale) {
  auto end = locale.find_first_of(".@");
  if (end != std::string_view::npos) locale = locale.substr(0, end);
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  std::string tag(locale);
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

}  // namespace

std::optional<std::size_t> HelperLocalization::languageIndex(std::string_view code) {
  for (std::size_t i = 0; i < languages.size(); ++i)
    if (languages[i] == code) return i;
  return std::nullopt;
}

std::string_view HelperLocalization::nativeName(std::string_view code) {
  return nativeNames[languageIndex(code).value_or(0)];
}

std::string HelperLocalization::selected(const UserDefaults& defaults) {
  auto stored = defaults.string(selectionKey);
  if (stored && languageIndex(*stored)) return *stored;
  return std::string(automaticSelection);
}

std::string HelperLocalization::resolve(std::string_view selection, std::span<const std::string> preferredLanguages) {
  if (languageIndex(selection)) return std::string(selection);
  for (const auto& preferred : preferredLanguages) {
    std::string tag = lowercased(preferred);
    std::replace(tag.begin(), tag.end(), '_', '-');
    for (std::string_view traditional : {"zh-hant", "zh-tw", "zh-hk", "zh-mo"})
      if (tag.starts_with(traditional)) return "zh-Hant";
    if (tag.starts_with("zh")) return "zh-Hans";
    if (tag.starts_with("pt")) return "pt-BR";
    for (auto code : languages) {
      std::string lower = lowercased(code);
      if (tag == lower || tag.starts_with(lower + "-")) return std::string(code);
    }
  }
  return "en";
}

std::string HelperLocalization::currentLanguage() {
  return resolve(selected(*UserDefaults::standard()), preferredLanguages());
}

std::string HelperLocalization::text(std::string_view key, std::optional<std::string_view> language) {
  const LocalizedEntry* entry = catalog().find(std::string(key) + std::string(kTwinSuffix));
  if (!entry) entry = catalog().find(key);
  if (!entry) return std::string(key);
  std::size_t index = 0;
  if (language) {
    index = languageIndex(*language).value_or(0);
  } else {
    index = languageIndex(currentLanguage()).value_or(0);
  }
  return std::string(entry->texts[index]);
}

std::string HelperLocalization::format(std::string_view key, std::initializer_list<FormatArgument> arguments,
                                       std::optional<std::string_view> language) {
  return formatLocalized(text(key, language), arguments);
}

std::vector<std::string> HelperLocalization::preferredLanguages() {
  PreferredLanguagesProvider provider;
  {
    std::lock_guard lock(providerMutex);
    provider = installedProvider();
  }
  return provider ? provider() : environmentPreferredLanguages();
}

void HelperLocalization::setPreferredLanguagesProvider(PreferredLanguagesProvider provider) {
  std::lock_guard lock(providerMutex);
  installedProvider() = std::move(provider);
}

std::vector<std::string> HelperLocalization::preferredLanguagesFromEnvironment(const EnvironmentLookup& lookup) {
  // The messages locale as the C library picks it: the first of these that is set and not
  // empty; with none, the C locale.
  std::string messagesLocale;
  for (std::string_view name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = lookup(name); value && !value->empty()) {
      messagesLocale = std::move(*value);
      break;
    }
  }
  // The C library ignores $LANGUAGE while the messages locale is C or POSIX: programs there
  // speak the untranslated texts that scripts rely on.
  if (!languageTagOfLocale(messagesLocale)) return {};

  std::vector<std::string> locales;
  if (auto list = lookup("LANGUAGE")) {
    std::string_view rest = *list;
    while (true) {
      auto colon = rest.find(':');
      locales.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  locales.push_back(messagesLocale);

  std::vector<std::string> tags;
  for (const auto& locale : locales) {
    auto tag = languageTagOfLocale(locale);
    if (tag && std::find(tags.begin(), tags.end(), *tag) == tags.end()) tags.push_back(std::move(*tag));
  }
  return tags;
}

namespace {
std::mutex launchMutex;
std::string& launchSelectionSlot() {
  static std::string selection(HelperLocalization::automaticSelection);
  return selection;
}
}  // namespace

std::map<std::string, DefaultsValue> HelperProcessLocalization::languageOverrides(std::string_view selection) {
  if (!HelperLocalization::languageIndex(selection)) return {};
  return {{std::string(languagesKey), DefaultsValue{std::vector<std::string>{std::string(selection)}}}};
}

void HelperProcessLocalization::prepareAtLaunch(UserDefaults& defaults) {
  auto selection = HelperLocalization::selected(defaults);
  {
    std::lock_guard lock(launchMutex);
    launchSelectionSlot() = selection;
  }
  for (auto& [key, value] : languageOverrides(selection)) defaults.setArgument(key, std::move(value));
}

std::string HelperProcessLocalization::launchSelection() {
  std::lock_guard lock(launchMutex);
  return launchSelectionSlot();
}

}  // namespace lq
