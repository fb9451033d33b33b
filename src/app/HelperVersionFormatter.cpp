#include "app/HelperVersionFormatter.h"

#include "localization/HelperLocalization.h"
#include "platform/Text.h"

namespace lq {

std::optional<std::string> HelperVersionFormatter::value(std::string_view key, const InfoDictionary* info) {
  if (!info) return std::nullopt;
  auto it = info->find(key);
  if (it == info->end()) return std::nullopt;
  const auto* text = std::get_if<std::string>(&it->second);
  if (!text) return std::nullopt;
  auto trimmed = trimWhitespaceAndNewlines(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::string HelperVersionFormatter::text(const InfoDictionary* info) {
  const std::string language = HelperLocalization::currentLanguage();
  auto orUnknown = [&](std::string_view key) {
    return value(key, info).value_or(HelperLocalization::text("unknown", language));
  };
  return HelperLocalization::format("versionFormat",
                                    {orUnknown(info_keys::shortVersion), orUnknown(info_keys::version)}, language);
}

}  // namespace lq
