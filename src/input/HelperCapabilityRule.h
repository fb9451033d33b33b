#pragma once
// The capabilities the helper offers an App in every input session (the cable connector and
// the wireless sessions ask at each new session): the system navigations the shortcut
// provider reports, and the fixed set of pointer, buttons, scrolling, actions, system
// navigation, bit 9, zoom, rotate and history — (gestures AND 0x9E0) OR 0x721F — narrowed to
// what has an effect on this system, so the App hides the rest:
//   - zoom, rotate and history (0x7000) act on the application under the pointer, which only
//     an available Accessibility API finds;
//   - system navigation (0x10) is offered only with at least one navigation of its own,
//     because a session that negotiated none of them would allow every navigation;
//   - actions (0x8) go when neither navigations nor the pointer actions are left (Look Up,
//     which has no bit of its own, then has no effect either).
// Where every shortcut can be posted and Accessibility exists, this is the plain rule.

#include <cstdint>
#include <functional>
#include <memory>

#include "input/MacSystemShortcutProvider.h"
#include "platform/workspace/Accessibility.h"

namespace lq {

struct HelperCapabilityRule {
  static constexpr std::uint64_t kGestureBits = 0x9E0;
  static constexpr std::uint64_t kAlwaysOffered = 0x721F;
  static constexpr std::uint64_t kPointerApplicationActions = 0x7000;  // zoom, rotate, history

  // The offer from the provider's gesture capabilities and whether Accessibility is available.
  static std::uint64_t offered(std::uint64_t gestureCapabilities, bool accessibilityAvailable);

  // The provider the transports call at each new session, on whichever thread: reads the
  // shortcut settings and asks the Accessibility stand-in each time.
  static std::function<std::uint64_t()> provider(std::shared_ptr<MacSystemShortcutProvider> shortcuts,
                                                 std::shared_ptr<workspace::Accessibility> accessibility);
};

}  // namespace lq
