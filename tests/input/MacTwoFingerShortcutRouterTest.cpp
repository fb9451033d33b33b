#include <gtest/gtest.h>

#include "input/MacPointerApplicationTargetResolver.h"
#include "input/MacTwoFingerShortcutRouter.h"
#include "input/MacWorkspaceGestureTransition.h"
#include "platform/workspace/LinuxWorkspace.h"
#include "platform/workspace/testing/FakeAccessibility.h"
#include "platform/workspace/testing/FakeWorkspace.h"

namespace lq {
namespace {

using A = LumiquillTwoFingerAction;
using Mode = MacWorkspaceGestureMode;
using Nav = LumiquillSystemNavigationAction;

TEST(MacTwoFingerShortcutRouterTest, TheRoutingTable) {
  struct Case {
    A action;
    std::optional<std::string_view> bundle;
    std::optional<MacResolvedSystemShortcut> expected;
  };
  const std::optional<MacResolvedSystemShortcut> none;
  for (const Case& c : {
           Case{A::zoomIn, std::nullopt, MacResolvedSystemShortcut{24, 0x120000}},
           Case{A::zoomIn, "com.example", MacResolvedSystemShortcut{24, 0x120000}},
           Case{A::zoomOut, "com.apple.Preview", MacResolvedSystemShortcut{27, 0x100000}},
           Case{A::rotateCounterclockwise, "com.apple.Photos", MacResolvedSystemShortcut{15, 0x100000}},
           Case{A::rotateCounterclockwise, "com.apple.QuickTimePlayerX", MacResolvedSystemShortcut{37, 0x120000}},
           Case{A::rotateCounterclockwise, "com.apple.Preview", MacResolvedSystemShortcut{37, 0x100000}},
           Case{A::rotateClockwise, "com.apple.Photos", MacResolvedSystemShortcut{15, 0x180000}},
           Case{A::rotateClockwise, "com.apple.QuickTimePlayerX", MacResolvedSystemShortcut{15, 0x120000}},
           Case{A::rotateClockwise, "com.apple.Preview", MacResolvedSystemShortcut{15, 0x100000}},
           Case{A::rotateClockwise, "com.apple.preview", none},
           Case{A::rotateClockwise, std::nullopt, none},
           Case{A::rotateCounterclockwise, "com.example", none},
           Case{A::historyBack, std::nullopt, MacResolvedSystemShortcut{33, 0x100000}},
           Case{A::historyForward, "com.example", MacResolvedSystemShortcut{30, 0x100000}},
       })
    EXPECT_EQ(MacTwoFingerShortcutRouter::shortcut(c.action, c.bundle), c.expected)
        << static_cast<int>(c.action) << " " << c.bundle.value_or("none");
}

TEST(MacWorkspaceGestureTransitionTest, APostedPinchIsTrustedFor800Milliseconds) {
  MacWorkspaceGestureTransition t;
  EXPECT_EQ(t.mode(Mode::desktop, 1.0), Mode::desktop);
  t.didPost(Nav::pinchIn, Mode::desktop, 1.0);
  EXPECT_EQ(t.mode(Mode::desktop, 1.79), Mode::normal);
  EXPECT_EQ(t.mode(Mode::desktop, 1.8), Mode::desktop);  // stale: forgotten
  EXPECT_FALSE(t.target);
  struct Case {
    Nav action;
    Mode from;
    std::optional<Mode> expected;
  };
  for (const Case& c :
       {Case{Nav::pinchIn, Mode::normal, Mode::launchpad}, Case{Nav::pinchIn, Mode::unknown, Mode::launchpad},
        Case{Nav::pinchIn, Mode::desktop, Mode::normal}, Case{Nav::pinchOut, Mode::normal, Mode::desktop},
        Case{Nav::pinchOut, Mode::unknown, Mode::desktop}, Case{Nav::pinchOut, Mode::launchpad, Mode::normal},
        Case{Nav::pinchOut, Mode::legacyLaunchpad, Mode::normal}, Case{Nav::pinchIn, Mode::launchpad, std::nullopt},
        Case{Nav::pinchOut, Mode::desktop, std::nullopt}, Case{Nav::swipeUp, Mode::normal, std::nullopt}}) {
    MacWorkspaceGestureTransition fresh;
    fresh.didPost(c.action, c.from, 5.0);
    EXPECT_EQ(fresh.target, c.expected) << static_cast<int>(c.action) << " " << rawValue(c.from);
  }
  // A clock that went back or is not a number distrusts the memory.
  t.didPost(Nav::pinchOut, Mode::normal, 3.0);
  EXPECT_EQ(t.mode(Mode::normal, 2.9), Mode::normal);
  t.didPost(Nav::pinchOut, Mode::normal, 3.0);
  EXPECT_EQ(t.mode(Mode::normal, NAN), Mode::normal);
}

class MacPointerApplicationTargetResolverTest : public ::testing::Test {
 protected:
  MacPointerApplicationTargetResolution resolve() {
    return MacPointerApplicationTargetResolver::resolve({300.5, 200.25}, accessibility, applications);
  }
  workspace::testing::FakeAccessibility accessibility;
  workspace::testing::FakeRunningApplications applications;
};

TEST_F(MacPointerApplicationTargetResolverTest, TheFocusedWindowUnderThePointerNamesItsApplication) {
  auto window = accessibility.makeNode(77);
  window->role("AXWindow");
  auto button = accessibility.makeNode(77);
  button->role("AXButton").set("AXWindow", workspace::AXElementRef(window));
  accessibility.application(77)->set("AXFocusedWindow", workspace::AXElementRef(window));
  applications.add(77, "com.apple.Preview");
  accessibility.setElementAtPosition(workspace::AXElementRef(button));
  EXPECT_EQ(resolve(),
            MacPointerApplicationTargetResolution(MacPointerApplicationTarget{77, "com.apple.Preview", false}));
  EXPECT_EQ(accessibility.askedPosition(), std::make_pair(300.5f, 200.25f));
  applications.setFrontmost(77);
  accessibility.setElementAtPosition(workspace::AXElementRef(window));  // the window itself
  EXPECT_EQ(resolve(),
            MacPointerApplicationTargetResolution(MacPointerApplicationTarget{77, "com.apple.Preview", true}));
}

TEST_F(MacPointerApplicationTargetResolverTest, EachMissingLinkHasItsRejection) {
  using R = MacPointerApplicationTargetRejection;
  EXPECT_EQ(resolve(), MacPointerApplicationTargetResolution(R::elementUnavailable));
  auto element = accessibility.makeNode(5);
  element->role("AXStaticText");
  accessibility.setElementAtPosition(workspace::AXElementRef(element));
  EXPECT_EQ(resolve(), MacPointerApplicationTargetResolution(R::windowUnavailable));
  auto window = accessibility.makeNode(0);
  window->role("AXWindow");
  accessibility.setElementAtPosition(workspace::AXElementRef(window));
  EXPECT_EQ(resolve(), MacPointerApplicationTargetResolution(R::processUnavailable));
  window = accessibility.makeNode(5);
  window->role("AXWindow");
  accessibility.setElementAtPosition(workspace::AXElementRef(window));
  EXPECT_EQ(resolve(), MacPointerApplicationTargetResolution(R::focusedWindowUnavailable));
  auto other = accessibility.makeNode(5);
  accessibility.application(5)->set("AXFocusedWindow", workspace::AXElementRef(other));
  EXPECT_EQ(resolve(), MacPointerApplicationTargetResolution(R::pointerWindowIsNotFocused));
}

TEST(MacPointerApplicationTargetResolverLinuxTest, WithoutAccessibilityNoElementIsFound) {
  workspace::LinuxAccessibility accessibility;
  workspace::LinuxRunningApplications applications;
  EXPECT_EQ(MacPointerApplicationTargetResolver::resolve({1, 1}, accessibility, applications),
            MacPointerApplicationTargetResolution(MacPointerApplicationTargetRejection::elementUnavailable));
}

}  // namespace
}  // namespace lq
