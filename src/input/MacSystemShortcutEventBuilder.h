#pragma once
// The keyboard events of a shortcut: each modifier pressed in turn, the key down and up, the
// modifiers released in reverse order.

#include <optional>
#include <vector>

#include "input/MacSystemShortcutProvider.h"
#include "platform/events/Event.h"

namespace lq {

struct MacSystemShortcutEventBuilder {
  std::optional<events::EventSource> source;

  // Modifiers come in the order Shift (key 56), Control (59), Option (58), Command (55) as
  // flags-changed events whose flags are the modifiers held after each one; the key's own
  // events carry the shortcut's full flags. Fn has no key event of its own. Events are values,
  // so making them cannot fail.
  std::vector<events::Event> makeEvents(const MacResolvedSystemShortcut& shortcut) const;
};

}  // namespace lq
