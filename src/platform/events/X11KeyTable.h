#pragma once
// The keyboard as the X11 poster sees it: the helper's virtual key codes (the ANSI layout of
// the event sink's shortcuts) mapped to X key symbols. Command is Super, Option is Alt.

#include <cstdint>
#include <optional>
#include <span>

namespace lq::events {

struct X11KeyMapping {
  std::uint16_t keyCode;  // virtual key code
  std::uint32_t keySym;   // X key symbol (the unshifted one)
  // The flag a modifier key sets; 0 for other keys.
  std::uint64_t modifierFlag;
};

// Every mapped key, ordered by key code.
std::span<const X11KeyMapping> x11KeyTable();
// The mapping of one key code; nothing for a key X has no symbol for (Fn itself, JIS keys).
std::optional<X11KeyMapping> x11KeyMapping(std::uint16_t keyCode);

}  // namespace lq::events
