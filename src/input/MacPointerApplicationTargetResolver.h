#pragma once
// The application whose focused window is under the pointer, through Accessibility.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/events/Geometry.h"
#include "platform/workspace/Accessibility.h"
#include "platform/workspace/RunningApplications.h"

namespace lq {

struct MacPointerApplicationTarget {
  workspace::ProcessId processIdentifier = 0;
  std::optional<std::string> bundleIdentifier;
  bool isFrontmost = false;
  bool operator==(const MacPointerApplicationTarget&) const = default;
};

// Why no target was found; the names are also support-record command reasons.
enum class MacPointerApplicationTargetRejection : std::uint8_t {
  elementUnavailable,
  processUnavailable,
  windowUnavailable,
  focusedWindowUnavailable,
  pointerWindowIsNotFocused,
};
std::string_view rawValue(MacPointerApplicationTargetRejection rejection);

using MacPointerApplicationTargetResolution =
    std::variant<MacPointerApplicationTarget, MacPointerApplicationTargetRejection>;

class MacPointerApplicationTargetResolver {
 public:
  MacPointerApplicationTargetResolver() = delete;

  // The element at the point, its window, that window's process, and whether the window is
  // that application's focused window. Blocks for the Accessibility calls. On Linux
  // Accessibility is unavailable, so the answer is `elementUnavailable`.
  static MacPointerApplicationTargetResolution resolve(Point at, workspace::Accessibility& accessibility,
                                                       workspace::RunningApplications& applications);
};

}  // namespace lq
