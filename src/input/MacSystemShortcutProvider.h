#pragma once
// The user's system keyboard shortcuts for the system navigations (the symbolic hot keys of
// the keyboard-shortcut settings), validated, and which navigations can be offered at all.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/events/Poster.h"
#include "platform/workspace/PreferencesReader.h"
#include "protocol/LumiquillProtocolMessage.h"

namespace lq {

// One identifier per system navigation, in navigation order.
enum class MacSystemShortcutIdentifier : std::uint8_t {
  missionControl,      // swipeUp
  applicationWindows,  // swipeDown
  moveLeftSpace,       // swipeRight
  moveRightSpace,      // swipeLeft
  showLaunchpad,       // pinchIn
  showDesktop,         // pinchOut
};

struct MacSystemShortcutDefinition {
  MacSystemShortcutIdentifier identifier;
  std::uint16_t symbolicHotKey;  // the number that names it in the settings
  std::string_view settingsKey;  // that number in decimal
};
// Indexed by identifier (and so by navigation).
extern const std::array<MacSystemShortcutDefinition, 6> macSystemShortcutDefinitions;

constexpr MacSystemShortcutIdentifier macSystemShortcutIdentifier(LumiquillSystemNavigationAction action) {
  return static_cast<MacSystemShortcutIdentifier>(action);
}

// A key and its modifier flags.
struct MacResolvedSystemShortcut {
  std::uint16_t keyCode = 0;  // virtual key code
  std::uint64_t flags = 0;    // Shift 0x20000, Control 0x40000, Option 0x80000, Command 0x100000, Fn 0x800000
  bool operator==(const MacResolvedSystemShortcut&) const = default;
};

enum class MacSystemShortcutError : std::uint8_t {
  unavailable,  // no settings, or no entry for the shortcut
  disabled,     // the user switched it off
  malformed,    // an entry that breaks the rules
};
std::string_view rawValue(MacSystemShortcutError error);

// A shortcut or why there is none.
class MacSystemShortcutResolution {
 public:
  MacSystemShortcutResolution(MacResolvedSystemShortcut shortcut) : shortcut_(shortcut) {}
  MacSystemShortcutResolution(MacSystemShortcutError error) : error_(error) {}
  bool ok() const { return shortcut_.has_value(); }
  // REQUIRES: ok().
  const MacResolvedSystemShortcut& value() const { return *shortcut_; }
  // REQUIRES: !ok().
  MacSystemShortcutError error() const { return error_; }
  bool operator==(const MacSystemShortcutResolution&) const = default;

 private:
  std::optional<MacResolvedSystemShortcut> shortcut_;
  MacSystemShortcutError error_ = MacSystemShortcutError::unavailable;
};

// Immutable; thread-safe when its reader is.
class MacSystemShortcutProvider {
 public:
  // Returns the symbolic hot-key settings (a dictionary by hot-key number), read afresh.
  using ReadPreferences = std::function<std::optional<workspace::PreferenceValue>()>;
  // Whether the display can reproduce a shortcut's key events as meant.
  using CanPostShortcut = std::function<bool(const MacResolvedSystemShortcut&)>;

  // Where the settings live.
  static constexpr std::string_view kPreferencesDomain = "com.apple.symbolichotkeys";
  static constexpr std::string_view kPreferencesKey = "AppleSymbolicHotKeys";
  // The fallbacks of the two pinches: Fn + Shift + A (Launchpad) and Fn + F11 (Show Desktop).
  static constexpr MacResolvedSystemShortcut kLaunchpadFallback{0, 0x820000};
  static constexpr MacResolvedSystemShortcut kShowDesktopFallback{103, 0x800000};

  // Without `canPost` every shortcut counts as postable.
  explicit MacSystemShortcutProvider(ReadPreferences readPreferences, CanPostShortcut canPost = {});
  // The settings value kPreferencesKey of kPreferencesDomain, through `reader`.
  static ReadPreferences symbolicHotKeys(std::shared_ptr<workspace::PreferencesReader> reader);
  // Postable when the poster can deliver every key event of the shortcut.
  static CanPostShortcut postableOn(std::shared_ptr<events::Poster> poster);

  // The shortcut of one navigation from the current settings (read on every call). The two
  // pinches fall back to their defaults and never fail.
  MacSystemShortcutResolution resolve(LumiquillSystemNavigationAction action) const;

  // The navigation capability bits that can be offered: each pinch (0x100, 0x800) when its
  // shortcut (which falls back to its default) can be posted, swipe up (0x20) and down (0x40)
  // when they resolve to a shortcut that can be posted, the horizontal swipes (0x80) when both
  // do. Where every shortcut can be posted, that is 0x900 plus the swipes that resolve.
  std::uint64_t supportedGestureCapabilities() const;

  // The validation of one identifier's entry in a settings value.
  static MacSystemShortcutResolution resolve(MacSystemShortcutIdentifier identifier,
                                             const std::optional<workspace::PreferenceValue>& settings);

 private:
  ReadPreferences readPreferences_;
  CanPostShortcut canPost_;
};

}  // namespace lq
