#pragma once
// The keyboard shortcut that performs a two-finger action in the application under the
// pointer.

#include <optional>
#include <string_view>

#include "input/MacSystemShortcutProvider.h"
#include "protocol/LumiquillProtocolMessage.h"

namespace lq {

class MacTwoFingerShortcutRouter {
 public:
  MacTwoFingerShortcutRouter() = delete;

  // Zoom and history work in any application; rotation only in Photos, QuickTime Player and
  // Preview (bundle identifiers compared exactly). Nothing for any other target.
  static std::optional<MacResolvedSystemShortcut> shortcut(LumiquillTwoFingerAction action,
                                                           std::optional<std::string_view> targetBundleIdentifier);
};

}  // namespace lq
