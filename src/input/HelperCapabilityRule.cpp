#include "input/HelperCapabilityRule.h"

#include "protocol/LumiquillProtocolConstants.h"

namespace lq {

std::uint64_t HelperCapabilityRule::offered(std::uint64_t gestureCapabilities, bool accessibilityAvailable) {
  const std::uint64_t navigations = gestureCapabilities & kGestureBits;
  std::uint64_t offer = navigations | kAlwaysOffered;
  if (!accessibilityAvailable) offer &= ~kPointerApplicationActions;
  if (navigations == 0) offer &= ~LumiquillCapability::systemNavigation;
  if (navigations == 0 && !accessibilityAvailable) offer &= ~LumiquillCapability::actions;
  return offer;
}

std::function<std::uint64_t()> HelperCapabilityRule::provider(std::shared_ptr<MacSystemShortcutProvider> shortcuts,
                                                              std::shared_ptr<workspace::Accessibility> accessibility) {
  return [shortcuts = std::move(shortcuts), accessibility = std::move(accessibility)] {
    return offered(shortcuts->supportedGestureCapabilities(), accessibility->isAvailable());
  };
}

}  // namespace lq
