#pragma once
// What the system's launcher and Show Desktop are showing, which decides how pinches and
// two-finger actions are routed.

#include <cstdint>
#include <string_view>

namespace lq {

enum class MacWorkspaceGestureMode : std::uint8_t {
  normal,           // nothing special on screen
  launchpad,        // the launcher is showing (or its classic state could not be read fully)
  desktop,          // Show Desktop is active
  unknown,          // the state could not be determined
  legacyLaunchpad,  // the classic launcher shows its pages without search text
  systemOverlay,    // a launcher-level overlay that is not the application grid
};

constexpr std::string_view rawValue(MacWorkspaceGestureMode mode) {
  switch (mode) {
    case MacWorkspaceGestureMode::normal: return "normal";
    case MacWorkspaceGestureMode::launchpad: return "launchpad";
    case MacWorkspaceGestureMode::desktop: return "desktop";
    case MacWorkspaceGestureMode::unknown: return "unknown";
    case MacWorkspaceGestureMode::legacyLaunchpad: return "legacyLaunchpad";
    case MacWorkspaceGestureMode::systemOverlay: return "systemOverlay";
  }
  return "unknown";
}

}  // namespace lq
