#include <gtest/gtest.h>

#include "input/HelperCapabilityRule.h"
#include "platform/events/testing/RecordingEventSystem.h"
#include "platform/workspace/LinuxWorkspace.h"
#include "platform/workspace/testing/FakeAccessibility.h"
#include "platform/workspace/testing/FakeWorkspace.h"

namespace lq {
namespace {

TEST(HelperCapabilityRule, OffersOnlyWhatHasAnEffect) {
  struct Case {
    std::uint64_t gestures;
    bool accessibility;
    std::uint64_t offered;
  } cases[] = {
      // Where every shortcut posts and Accessibility exists: the plain rule.
      {0x9E0, true, 0x7BFF},
      {0x900, true, 0x7B1F},
      {0xFFFF'FFFF'FFFF'FFFF, true, 0x7BFF},
      // No navigation of its own: system navigation is not offered (it would allow them all).
      {0, true, 0x720F},
      // No Accessibility: nothing acts on the application under the pointer.
      {0x900, false, 0x0B1F},
      {0x800, false, 0x0A1F},
      // Neither: no action at all; pointer, buttons, scrolling and bit 9 remain.
      {0, false, 0x0207},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HelperCapabilityRule::offered(c.gestures, c.accessibility), c.offered)
        << std::hex << c.gestures << " " << c.accessibility;
}

TEST(HelperCapabilityRule, TheStandInsDecide) {
  auto noSettings = MacSystemShortcutProvider::symbolicHotKeys(std::make_shared<workspace::LinuxPreferencesReader>());
  auto x = std::make_shared<events::testing::RecordingEventSystem>();
  x->setCanPost([](const events::Event& e) { return (e.flags() & events::EventFlags::secondaryFn) == 0; });
  // Linux today: no Accessibility, no Fn, no shortcut settings.
  auto onLinux = HelperCapabilityRule::provider(
      std::make_shared<MacSystemShortcutProvider>(noSettings, MacSystemShortcutProvider::postableOn(x)),
      std::make_shared<workspace::LinuxAccessibility>());
  EXPECT_EQ(onLinux(), 0x0207u);
  // A future Accessibility stand-in and a display that can post the fallbacks bring them back.
  auto everything = HelperCapabilityRule::provider(
      std::make_shared<MacSystemShortcutProvider>(
          noSettings, MacSystemShortcutProvider::postableOn(std::make_shared<events::testing::RecordingEventSystem>())),
      std::make_shared<workspace::testing::FakeAccessibility>());
  EXPECT_EQ(everything(), 0x7B1Fu);
}

}  // namespace
}  // namespace lq
