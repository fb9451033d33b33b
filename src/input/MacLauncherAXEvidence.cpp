#include "input/MacLauncherAXEvidence.h"

namespace lq {

namespace {

constexpr std::string_view kGridCellMarker = "Identifier:GridCell,";
constexpr std::string_view kBundleMarker = "Bundle:";
constexpr std::string_view kAppsGridBundle = "com.apple.spotlight.zkw.apps";
constexpr std::string_view kAlphabeticGridBundle = "com.apple.spotlight.zkw.alphabetic";

bool isSearchField(std::optional<std::string_view> role, std::optional<std::string_view> subrole,
                   std::optional<std::string_view> identifier) {
  return role == "AXTextField" || role == "AXSearchField" || subrole == "AXSearchField" ||
         identifier == "SpotlightSearchField";
}

}  // namespace

void MacLauncherAXEvidence::observe(std::optional<std::string_view> role, std::optional<std::string_view> subrole,
                                    std::optional<std::string_view> identifier,
                                    std::optional<std::string_view> description, std::optional<std::string_view> title,
                                    std::optional<std::string_view> value) {
  if (isSearchField(role, subrole, identifier)) {
    hasSearchField = true;
    if (value) {
      hasReadableSearch = true;
      if (!value->empty()) hasNonemptySearch = true;
    }
  }
  for (std::optional<std::string_view> text : {identifier, description, title}) {
    if (!text || text->find(kGridCellMarker) == std::string_view::npos) continue;
    // The last piece after "Bundle:" (the whole text when it has none).
    std::size_t at = text->rfind(kBundleMarker);
    std::string_view bundle = at == std::string_view::npos ? *text : text->substr(at + kBundleMarker.size());
    if (bundle == kAppsGridBundle) hasAppsGrid = true;
    if (bundle == kAlphabeticGridBundle) hasAlphabeticGrid = true;
  }
}

}  // namespace lq
