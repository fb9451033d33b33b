#include "input/MacSystemShortcutEventBuilder.h"

#include <array>

namespace lq {

namespace {

struct ModifierKey {
  std::uint16_t keyCode;
  std::uint64_t flag;
};
constexpr std::array<ModifierKey, 4> kModifierKeys{{
    {56, events::EventFlags::shift},
    {59, events::EventFlags::control},
    {58, events::EventFlags::option},
    {55, events::EventFlags::command},
}};

}  // namespace

std::vector<events::Event> MacSystemShortcutEventBuilder::makeEvents(const MacResolvedSystemShortcut& shortcut) const {
  std::vector<ModifierKey> present;
  for (const ModifierKey& m : kModifierKeys)
    if (shortcut.flags & m.flag) present.push_back(m);

  std::vector<events::Event> events;
  events.reserve(present.size() * 2 + 2);
  auto modifierEvent = [&](const ModifierKey& m, bool down, std::uint64_t held) {
    events::Event e = events::Event::keyboard(source, m.keyCode, down);
    e.setFlags(held);
    e.setType(events::EventType::flagsChanged);
    events.push_back(e);
  };
  std::uint64_t held = 0;
  for (const ModifierKey& m : present) {
    held |= m.flag;
    modifierEvent(m, true, held);
  }
  for (bool down : {true, false}) {
    events::Event e = events::Event::keyboard(source, shortcut.keyCode, down);
    e.setFlags(shortcut.flags);
    events.push_back(e);
  }
  for (auto it = present.rbegin(); it != present.rend(); ++it) {
    held &= ~it->flag;
    modifierEvent(*it, false, held);
  }
  return events;
}

}  // namespace lq
