#pragma once
// The helper's overall state, shown by the status menu's first row and read by the wireless
// menu.

#include <string_view>

namespace lq {

enum class HelperState {
  // The post-event permission (on X11: a display with the XTEST extension) is missing.
  setupRequired,
  // The permission is there and input works.
  running,
  // The permission is there but the runtime input-health check failed in this process.
  inputNeedsRestart,
};

// The catalog key of the state row's text.
constexpr std::string_view helperStateKey(HelperState state) {
  switch (state) {
    case HelperState::setupRequired: return "accessibilityRequired";
    case HelperState::running: return "running";
    case HelperState::inputNeedsRestart: return "inputNeedsRestart";
  }
  return "accessibilityRequired";
}

}  // namespace lq
