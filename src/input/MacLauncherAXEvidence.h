#pragma once
// What a walk of one process's Accessibility tree found about the launcher.

#include <cstdint>
#include <optional>
#include <string_view>

namespace lq {

struct MacLauncherAXEvidence {
  bool hasSearchField = false;
  bool hasAppsGrid = false;        // a cell of the applications grid
  bool hasAlphabeticGrid = false;  // a cell of the alphabetic applications list
  bool hasNonemptySearch = false;
  bool hasReadableSearch = false;
  bool complete = true;  // not cut short by a limit, the deadline or an Accessibility error
  bool hasLegacyGrid = false;
  std::int64_t legacyPageCount = 0;  // page buttons of the classic launcher

  // Takes in one element's texts. Flags, once set, stay set.
  void observe(std::optional<std::string_view> role, std::optional<std::string_view> subrole,
               std::optional<std::string_view> identifier, std::optional<std::string_view> description,
               std::optional<std::string_view> title, std::optional<std::string_view> value);

  bool operator==(const MacLauncherAXEvidence&) const = default;
};

}  // namespace lq
