#include "input/MacWorkspaceGestureTransition.h"

#include <cmath>

namespace lq {

MacWorkspaceGestureMode MacWorkspaceGestureTransition::mode(MacWorkspaceGestureMode observed, double now) {
  if (target && postedAt && std::isfinite(now) && now >= *postedAt && now - *postedAt < kTrustSeconds) return *target;
  target.reset();
  postedAt.reset();
  return observed;
}

void MacWorkspaceGestureTransition::didPost(LumiquillSystemNavigationAction action, MacWorkspaceGestureMode from,
                                            double now) {
  using Mode = MacWorkspaceGestureMode;
  std::optional<Mode> expected;
  if (action == LumiquillSystemNavigationAction::pinchIn) {
    if (from == Mode::normal || from == Mode::unknown) expected = Mode::launchpad;
    if (from == Mode::desktop) expected = Mode::normal;
  } else if (action == LumiquillSystemNavigationAction::pinchOut) {
    if (from == Mode::normal || from == Mode::unknown) expected = Mode::desktop;
    if (from == Mode::launchpad || from == Mode::legacyLaunchpad) expected = Mode::normal;
  }
  if (!expected) return;
  target = expected;
  postedAt = now;
}

}  // namespace lq
