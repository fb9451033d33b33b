// The engine, the event sink and the X11 poster together against a private Xvfb.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "input/CGEventInputSink.h"
#include "input/SafeInputEngine.h"
#include "platform/events/X11EventSystem.h"
#include "platform/events/X11TestWindow.h"
#include "platform/events/XvfbServer.h"
#include "platform/workspace/LinuxWorkspace.h"

namespace lq {
namespace {

using namespace std::chrono_literals;
using lq::testing::ObservedXEvent;
using lq::testing::X11TestWindow;
using Kind = ObservedXEvent::Kind;

class CGEventInputSinkX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    server = testing::XvfbServer::start();
    LQ_REQUIRE_XVFB(server);
    x11 = events::X11EventSystem::open(server->displayName());
    ASSERT_TRUE(x11->hasPostEventAccess());
    monitor = RuntimeInputHealthMonitor::make(
        std::make_shared<DispatchRuntimeInputHealthScheduler>(),
        std::make_shared<DispatchMainRuntimeInputHealthDeliverer>(makeSerialQueue("test.main")),
        RuntimeInputHealthMonitor::defaultCursorLocation(x11), RuntimeInputHealthMonitor::defaultIsNearDisplayEdge(x11),
        RuntimeInputHealthMonitor::defaultNow(), [this](std::uint64_t g) {
          std::lock_guard lock(mutex);
          failures.push_back(g);
        });
    auto effects = CGEventInputSink::defaultEffects(CGEventInputSink::linuxPlatform(x11));
    effects.postedPointerMovement = CGEventInputSink::forwardingTo(monitor);
    auto provider = std::make_shared<MacSystemShortcutProvider>(
        MacSystemShortcutProvider::symbolicHotKeys(std::make_shared<workspace::LinuxPreferencesReader>()));
    engine = std::make_unique<SafeInputEngine>(std::make_shared<CGEventInputSink>(effects, provider, diagnostics),
                                               x11->hasPostEventAccess());
    moveTo(400, 300);
  }

  // Puts the pointer at a place by a relative move from wherever it is.
  void moveTo(double x, double y) {
    std::optional<Point> at = x11->location();
    ASSERT_TRUE(at);
    ASSERT_TRUE(engine->movePointer(x - at->x, y - at->y));
    std::this_thread::sleep_for(60ms);  // past the plan's life: the next move starts from the cursor
  }

  std::unique_ptr<testing::XvfbServer> server;
  std::shared_ptr<events::X11EventSystem> x11;
  std::shared_ptr<SupportDiagnostics> diagnostics = std::make_shared<SupportDiagnostics>();
  std::shared_ptr<RuntimeInputHealthMonitor> monitor;
  std::unique_ptr<SafeInputEngine> engine;
  std::mutex mutex;
  std::vector<std::uint64_t> failures;
};

TEST_F(CGEventInputSinkX11Test, AMoveReadsBackAtItsTarget) {
  ASSERT_TRUE(engine->movePointer(12.5, -7.25));
  EXPECT_EQ(x11->location(), (Point{412.5, 292.75}));
}

TEST_F(CGEventInputSinkX11Test, AMovePastTheEdgeStopsJustInsideTheDisplay) {
  moveTo(1900, 500);
  ASSERT_TRUE(engine->movePointer(500, 0));
  std::optional<Point> at = x11->location();
  ASSERT_TRUE(at);
  EXPECT_DOUBLE_EQ(at->x, 1919.999);
  EXPECT_EQ(at->y, 500);
}

TEST_F(CGEventInputSinkX11Test, AClickAndADragReachTheWindowUnderThePointer) {
  auto window = X11TestWindow::open(server->displayName(), 0, 0, 1000, 1000);
  ASSERT_TRUE(window);
  ASSERT_TRUE(engine->setButton(InputButton::left, true, 1));
  ASSERT_TRUE(engine->movePointer(30, 20));
  ASSERT_TRUE(engine->movePointer(30, 20));
  ASSERT_TRUE(engine->setButton(InputButton::left, false, 1));
  ASSERT_TRUE(engine->setButton(InputButton::right, true, 1));
  ASSERT_TRUE(engine->setButton(InputButton::right, false, 1));
  std::vector<ObservedXEvent> buttons;
  std::vector<ObservedXEvent> drags;
  for (const auto& e : window->collect()) {
    if (e.kind == Kind::motion && (e.state & X11TestWindow::kButton1Mask)) drags.push_back(e);
    if (e.kind == Kind::buttonPress || e.kind == Kind::buttonRelease) buttons.push_back(e);
  }
  ASSERT_EQ(buttons.size(), 4u);
  EXPECT_EQ(buttons[0], (ObservedXEvent{Kind::buttonPress, 400, 300, 1, 0, {}}));
  EXPECT_EQ(buttons[1].kind, Kind::buttonRelease);
  EXPECT_EQ(buttons[1].x, 460);  // released where the drag ended
  EXPECT_EQ(buttons[1].y, 340);
  EXPECT_EQ(buttons[2].button, 3u);
  ASSERT_EQ(drags.size(), 2u);
  EXPECT_EQ(drags[1].x, 460);
  EXPECT_TRUE(engine->heldButtonsEmpty());
}

TEST_F(CGEventInputSinkX11Test, AScrollArrivesAsWheelClicks) {
  auto window = X11TestWindow::open(server->displayName(), 0, 0, 1000, 1000);
  ASSERT_TRUE(window);
  ASSERT_TRUE(engine->scroll(0, -50, LumiquillScrollPhase::began, LumiquillMomentumPhase::none));
  ASSERT_TRUE(engine->scroll(0, -30, LumiquillScrollPhase::changed, LumiquillMomentumPhase::none));
  ASSERT_TRUE(engine->scroll(45, 0, LumiquillScrollPhase::ended, LumiquillMomentumPhase::none));
  std::vector<unsigned> presses;
  for (const auto& e : window->collect())
    if (e.kind == Kind::buttonPress) presses.push_back(e.button);
  // 80 pixels down: two clicks of button 5; 45 pixels to the left: one click of button 6.
  EXPECT_EQ(presses, (std::vector<unsigned>{5, 5, 6}));
}

TEST_F(CGEventInputSinkX11Test, TheMonitorSeesTheRealCursorFollow) {
  monitor->sessionDidBecomeActive(1);
  auto end = std::chrono::steady_clock::now() + 700ms;
  for (double dx = 25; std::chrono::steady_clock::now() < end; dx = -dx) {
    ASSERT_TRUE(engine->movePointer(dx, 0));
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(300ms);
  std::lock_guard lock(mutex);
  EXPECT_TRUE(failures.empty());
}

// The pinches' default shortcuts carry Fn, which X does not have: F11 would switch the focused
// application to full screen. Nothing is typed, the support record says dropped, and the helper
// does not offer the pinches here at all.
TEST_F(CGEventInputSinkX11Test, APinchTypesNothingAndIsRecordedAsDropped) {
  auto window = X11TestWindow::open(server->displayName(), 0, 0, 800, 600);
  ASSERT_TRUE(window);
  window->focus();
  (void)window->collect();
  ASSERT_TRUE(engine->performSystemNavigation(LumiquillSystemNavigationAction::pinchOut));
  ASSERT_TRUE(engine->performSystemNavigation(LumiquillSystemNavigationAction::pinchIn));
  for (const ObservedXEvent& e : window->collect())
    EXPECT_TRUE(e.kind != Kind::keyPress && e.kind != Kind::keyRelease) << e.keySym;
  auto commands = diagnostics->commands();
  ASSERT_EQ(commands.size(), 2u);
  for (const auto& c : commands) {
    EXPECT_EQ(c.stage, SupportDiagnostics::CommandStage::dropped);
    EXPECT_EQ(c.reason, SupportDiagnostics::CommandReason::unsupportedTarget);
  }
  MacSystemShortcutProvider shortcuts(
      MacSystemShortcutProvider::symbolicHotKeys(std::make_shared<workspace::LinuxPreferencesReader>()),
      MacSystemShortcutProvider::postableOn(x11));
  EXPECT_EQ(shortcuts.supportedGestureCapabilities(), 0u);
}

}  // namespace
}  // namespace lq
