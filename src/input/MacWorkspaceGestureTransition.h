#pragma once
// Remembers the launcher state a posted pinch shortcut should have produced, for 0.8 s, so a
// second pinch acts on it even before the window list shows it.

#include <optional>

#include "input/MacWorkspaceGestureMode.h"
#include "protocol/LumiquillProtocolMessage.h"

namespace lq {

struct MacWorkspaceGestureTransition {
  static constexpr double kTrustSeconds = 0.8;

  std::optional<MacWorkspaceGestureMode> target;
  std::optional<double> postedAt;  // seconds of uptime

  // The expected mode while it is fresh (kept); otherwise `observed` (and the memory cleared).
  MacWorkspaceGestureMode mode(MacWorkspaceGestureMode observed, double now);
  // Records what a pinch posted from `from` should lead to; other navigations and modes leave
  // the memory as it is.
  void didPost(LumiquillSystemNavigationAction action, MacWorkspaceGestureMode from, double now);
};

}  // namespace lq
