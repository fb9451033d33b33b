#include "input/MacTwoFingerShortcutRouter.h"

#include <array>

namespace lq {

namespace {

constexpr std::uint64_t kCommand = 0x100000;
constexpr std::uint64_t kCommandShift = 0x120000;
constexpr std::uint64_t kCommandOption = 0x180000;

struct Route {
  LumiquillTwoFingerAction action;
  std::optional<std::string_view> bundleIdentifier;  // absent: any target, also none
  MacResolvedSystemShortcut shortcut;
};

using A = LumiquillTwoFingerAction;
constexpr std::array<Route, 10> kRoutes{{
    {A::zoomIn, std::nullopt, {24, kCommandShift}},
    {A::zoomOut, std::nullopt, {27, kCommand}},
    {A::rotateCounterclockwise, "com.apple.Photos", {15, kCommand}},
    {A::rotateCounterclockwise, "com.apple.QuickTimePlayerX", {37, kCommandShift}},
    {A::rotateCounterclockwise, "com.apple.Preview", {37, kCommand}},
    {A::rotateClockwise, "com.apple.Photos", {15, kCommandOption}},
    {A::rotateClockwise, "com.apple.QuickTimePlayerX", {15, kCommandShift}},
    {A::rotateClockwise, "com.apple.Preview", {15, kCommand}},
    {A::historyBack, std::nullopt, {33, kCommand}},
    {A::historyForward, std::nullopt, {30, kCommand}},
}};

}  // namespace

std::optional<MacResolvedSystemShortcut> MacTwoFingerShortcutRouter::shortcut(
    LumiquillTwoFingerAction action, std::optional<std::string_view> targetBundleIdentifier) {
  for (const Route& route : kRoutes) {
    if (route.action != action) continue;
    if (!route.bundleIdentifier || route.bundleIdentifier == targetBundleIdentifier) return route.shortcut;
  }
  return std::nullopt;
}

}  // namespace lq
