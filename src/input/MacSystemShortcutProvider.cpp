#include "input/MacSystemShortcutProvider.h"

#include "input/MacSystemShortcutEventBuilder.h"
#include "protocol/LumiquillProtocolConstants.h"

namespace lq {

using workspace::PreferenceValue;

const std::array<MacSystemShortcutDefinition, 6> macSystemShortcutDefinitions{{
    {MacSystemShortcutIdentifier::missionControl, 32, "32"},
    {MacSystemShortcutIdentifier::applicationWindows, 33, "33"},
    {MacSystemShortcutIdentifier::moveLeftSpace, 79, "79"},
    {MacSystemShortcutIdentifier::moveRightSpace, 81, "81"},
    {MacSystemShortcutIdentifier::showLaunchpad, 160, "160"},
    {MacSystemShortcutIdentifier::showDesktop, 36, "36"},
}};

namespace {

constexpr std::uint64_t kFnFlag = 0x800000;
// Shift, Control, Option, Command and Fn.
constexpr std::uint64_t kAllowedFlags = 0x9E0000;
constexpr std::int64_t kNoKey = 65535;
constexpr std::int64_t kFirstArrowKey = 123;
constexpr std::int64_t kLastArrowKey = 126;

bool fnOnlyOnArrowKeys(MacSystemShortcutIdentifier identifier) {
  return identifier != MacSystemShortcutIdentifier::showLaunchpad &&
         identifier != MacSystemShortcutIdentifier::showDesktop;
}

}  // namespace

std::string_view rawValue(MacSystemShortcutError error) {
  switch (error) {
    case MacSystemShortcutError::unavailable: return "unavailable";
    case MacSystemShortcutError::disabled: return "disabled";
    case MacSystemShortcutError::malformed: return "malformed";
  }
  return "unknown";
}

MacSystemShortcutProvider::MacSystemShortcutProvider(ReadPreferences readPreferences, CanPostShortcut canPost)
    : readPreferences_(std::move(readPreferences)), canPost_(std::move(canPost)) {}

MacSystemShortcutProvider::CanPostShortcut MacSystemShortcutProvider::postableOn(
    std::shared_ptr<events::Poster> poster) {
  return [poster = std::move(poster)](const MacResolvedSystemShortcut& shortcut) {
    for (const events::Event& e : MacSystemShortcutEventBuilder{std::nullopt}.makeEvents(shortcut))
      if (!poster->canPost(e)) return false;
    return true;
  };
}

MacSystemShortcutProvider::ReadPreferences MacSystemShortcutProvider::symbolicHotKeys(
    std::shared_ptr<workspace::PreferencesReader> reader) {
  return [reader = std::move(reader)] { return reader->copyAppValue(kPreferencesKey, kPreferencesDomain); };
}

MacSystemShortcutResolution MacSystemShortcutProvider::resolve(MacSystemShortcutIdentifier identifier,
                                                               const std::optional<PreferenceValue>& settings) {
  const auto& definition = macSystemShortcutDefinitions[static_cast<std::size_t>(identifier)];
  const PreferenceValue* entry = settings ? settings->find(definition.settingsKey) : nullptr;
  if (!entry || !entry->as<PreferenceValue::Dictionary>()) return MacSystemShortcutError::unavailable;

  const PreferenceValue* enabled = entry->find("enabled");
  if (!enabled || !enabled->isNumber()) return MacSystemShortcutError::malformed;
  if (*enabled->number() == 0) return MacSystemShortcutError::disabled;

  const PreferenceValue* value = entry->find("value");
  const PreferenceValue* type = value ? value->find("type") : nullptr;
  const PreferenceValue* parameters = value ? value->find("parameters") : nullptr;
  if (!type || !type->as<std::string>() || *type->as<std::string>() != "standard")
    return MacSystemShortcutError::malformed;
  const auto* list = parameters ? parameters->as<PreferenceValue::Array>() : nullptr;
  if (!list || list->size() != 3) return MacSystemShortcutError::malformed;
  std::optional<std::int64_t> numbers[3];
  for (std::size_t i = 0; i < 3; ++i) {
    numbers[i] = (*list)[i].integer();
    if (!numbers[i]) return MacSystemShortcutError::malformed;
  }
  std::int64_t keyCode = *numbers[1];
  std::int64_t flags = *numbers[2];
  if (keyCode < 0 || keyCode >= kNoKey) return MacSystemShortcutError::malformed;
  if (flags < 0 || (static_cast<std::uint64_t>(flags) & ~kAllowedFlags) != 0) return MacSystemShortcutError::malformed;
  bool isArrow = keyCode >= kFirstArrowKey && keyCode <= kLastArrowKey;
  if ((static_cast<std::uint64_t>(flags) & kFnFlag) && fnOnlyOnArrowKeys(identifier) && !isArrow)
    return MacSystemShortcutError::malformed;
  return MacResolvedSystemShortcut{static_cast<std::uint16_t>(keyCode), static_cast<std::uint64_t>(flags)};
}

MacSystemShortcutResolution MacSystemShortcutProvider::resolve(LumiquillSystemNavigationAction action) const {
  MacSystemShortcutIdentifier identifier = macSystemShortcutIdentifier(action);
  MacSystemShortcutResolution resolution = resolve(identifier, readPreferences_());
  if (resolution.ok()) return resolution;
  switch (action) {
    case LumiquillSystemNavigationAction::pinchIn: return kLaunchpadFallback;
    case LumiquillSystemNavigationAction::pinchOut: return kShowDesktopFallback;
    default: return resolution;
  }
}

std::uint64_t MacSystemShortcutProvider::supportedGestureCapabilities() const {
  std::optional<PreferenceValue> settings = readPreferences_();
  auto postable = [&](const MacResolvedSystemShortcut& shortcut) { return !canPost_ || canPost_(shortcut); };
  auto resolves = [&](MacSystemShortcutIdentifier identifier) {
    MacSystemShortcutResolution resolution = resolve(identifier, settings);
    return resolution.ok() && postable(resolution.value());
  };
  // A pinch always has a shortcut: its own or the fallback.
  auto pinchPostable = [&](MacSystemShortcutIdentifier identifier, const MacResolvedSystemShortcut& fallback) {
    MacSystemShortcutResolution resolution = resolve(identifier, settings);
    return postable(resolution.ok() ? resolution.value() : fallback);
  };
  std::uint64_t mask = 0;
  if (pinchPostable(MacSystemShortcutIdentifier::showLaunchpad, kLaunchpadFallback))
    mask |= LumiquillCapability::navigationPinchIn;
  if (pinchPostable(MacSystemShortcutIdentifier::showDesktop, kShowDesktopFallback))
    mask |= LumiquillCapability::navigationPinchOut;
  if (resolves(MacSystemShortcutIdentifier::missionControl)) mask |= LumiquillCapability::navigationSwipeUp;
  if (resolves(MacSystemShortcutIdentifier::applicationWindows)) mask |= LumiquillCapability::navigationSwipeDown;
  if (resolves(MacSystemShortcutIdentifier::moveLeftSpace) && resolves(MacSystemShortcutIdentifier::moveRightSpace))
    mask |= LumiquillCapability::navigationSwipeHorizontal;
  return mask;
}

}  // namespace lq
