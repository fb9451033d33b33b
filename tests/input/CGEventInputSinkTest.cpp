#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <variant>

#include "input/CGEventInputSink.h"
#include "input/MacPointerDisplayConstraint.h"
#include "input/SafeInputEngine.h"
#include "platform/Logger.h"
#include "platform/events/testing/RecordingEventSystem.h"
#include "platform/testing/VirtualTime.h"
#include "platform/workspace/LinuxWorkspace.h"
#include "platform/workspace/testing/FakeWorkspace.h"

namespace lq {
namespace {

using events::Event;
using events::EventField;
using events::EventType;
using Command = SupportDiagnostics::Command;
using Stage = SupportDiagnostics::CommandStage;
using Reason = SupportDiagnostics::CommandReason;
using Mode = MacWorkspaceGestureMode;
using Nav = LumiquillSystemNavigationAction;
using Finger = LumiquillTwoFingerAction;

// What the sink did, in order: posts with their route, and waits.
struct Effect {
  enum class Kind { pointerPost, navigationPost, processPost, wait };
  Kind kind;
  std::optional<Event> event;
  events::ProcessId pid = 0;
};

class CGEventInputSinkTest : public ::testing::Test {
 protected:
  CGEventInputSink::Effects effects() {
    CGEventInputSink::Effects e;
    e.workspaceNow = [this] { return workspaceNow; };
    e.hasPostEventAccess = [this] { return access; };
    e.postedPointerMovement = [this](const PointerPostObservation& o) { observations.push_back(o); };
    e.postPointerEvent = [this](const Event& ev) { timeline.push_back({Effect::Kind::pointerPost, ev}); };
    e.postSystemNavigationEvent = [this](const Event& ev) { timeline.push_back({Effect::Kind::navigationPost, ev}); };
    e.postApplicationActionEvent = [this](const Event& ev, events::ProcessId pid) {
      timeline.push_back({Effect::Kind::processPost, ev, pid});
    };
    e.canPostEvent = [this](const Event& ev) { return !canPost || canPost(ev); };
    e.waitBetweenSystemNavigationEvents = [this] { timeline.push_back({Effect::Kind::wait, std::nullopt}); };
    e.currentWorkspaceGestureMode = [this] {
      ++modeReads;
      Mode m = modes.front();
      if (modes.size() > 1) modes.erase(modes.begin());
      return m;
    };
    e.resolvePointerApplicationTarget = [this](Point at) {
      resolvedAt.push_back(at);
      return target;
    };
    e.pointerNow = [this] { return pointerNow; };
    e.constrainPointerTarget = [this](Point t, Point c) {
      return MacPointerDisplayConstraint::constrain(t, c, displays);
    };
    e.currentPointerLocation = [this] { return cursor; };
    e.launcherDiagnosticsEnabled = [this] { return launcherDiagnostics; };
    e.now = [] { return Date{800'000'000.0}; };
    return e;
  }

  InputEventSinkResult send(const InputSinkEvent& e) { return sink.send(e); }
  std::vector<Event> posted(Effect::Kind kind) const {
    std::vector<Event> out;
    for (const Effect& e : timeline)
      if (e.kind == kind) out.push_back(*e.event);
    return out;
  }
  std::size_t waits() const {
    return static_cast<std::size_t>(
        std::count_if(timeline.begin(), timeline.end(), [](const Effect& e) { return e.kind == Effect::Kind::wait; }));
  }
  // (key code, type, flags) of each event of one route.
  std::vector<std::tuple<int, EventType, std::uint64_t>> keys(Effect::Kind kind) const {
    std::vector<std::tuple<int, EventType, std::uint64_t>> out;
    for (const Event& e : posted(kind)) out.emplace_back(e.keyCode(), e.type(), e.flags());
    return out;
  }
  std::vector<std::pair<Stage, Reason>> outcomes(Command command) const {
    std::vector<std::pair<Stage, Reason>> out;
    for (const auto& c : diagnostics->commands())
      if (c.command == command) out.emplace_back(c.stage, c.reason);
    return out;
  }
  // An enabled symbolic hot key of the settings.
  static workspace::PreferenceValue entry(std::int64_t key, std::int64_t flags) {
    using workspace::PreferenceValue;
    return PreferenceValue(PreferenceValue::Dictionary{
        {"enabled", true},
        {"value", PreferenceValue::Dictionary{{"type", "standard"},
                                              {"parameters", PreferenceValue::Array{65535, key, flags}}}}});
  }
  void setShortcutSettings(workspace::PreferenceValue settings) {
    preferences->setValue("com.apple.symbolichotkeys", "AppleSymbolicHotKeys", std::move(settings));
  }
  static MacPointerApplicationTargetResolution app(events::ProcessId pid, std::optional<std::string> bundle,
                                                   bool frontmost = true) {
    return MacPointerApplicationTarget{pid, std::move(bundle), frontmost};
  }

  bool access = true;
  double workspaceNow = 100;
  double pointerNow = 100;
  std::optional<Point> cursor = Point{100, 100};
  std::vector<Rect> displays{makeRect(0, 0, 1920, 1080)};
  std::vector<Mode> modes{Mode::normal};
  int modeReads = 0;
  MacPointerApplicationTargetResolution target = MacPointerApplicationTargetRejection::elementUnavailable;
  std::vector<Point> resolvedAt;
  bool launcherDiagnostics = false;
  std::function<bool(const Event&)> canPost;  // unset: the display can deliver every event
  std::vector<Effect> timeline;
  std::vector<PointerPostObservation> observations;
  std::shared_ptr<workspace::testing::FakePreferencesReader> preferences =
      std::make_shared<workspace::testing::FakePreferencesReader>();
  std::shared_ptr<SupportDiagnostics> diagnostics = std::make_shared<SupportDiagnostics>();
  CGEventInputSink sink{
      effects(), std::make_shared<MacSystemShortcutProvider>(MacSystemShortcutProvider::symbolicHotKeys(preferences)),
      diagnostics};
};

// --- pointer ---

TEST_F(CGEventInputSinkTest, QuickMovesStartFromThePlannedTargetUntilItIsStale) {
  ASSERT_TRUE(send(InputSinkEvent::pointer(10, 0, {})));
  pointerNow += 0.02;
  ASSERT_TRUE(send(InputSinkEvent::pointer(10, 0, {})));  // the cursor has not moved yet
  pointerNow += 0.06;
  ASSERT_TRUE(send(InputSinkEvent::pointer(10, 0, {})));
  auto moves = posted(Effect::Kind::pointerPost);
  ASSERT_EQ(moves.size(), 3u);
  EXPECT_EQ(moves[0].location(), (Point{110, 100}));
  EXPECT_EQ(moves[1].location(), (Point{120, 100}));
  EXPECT_EQ(moves[2].location(), (Point{110, 100}));
  EXPECT_EQ(moves[0].type(), EventType::mouseMoved);
  EXPECT_EQ(moves[0].source(), sink.source());
  // Each plain move is reported with the cursor it started from.
  ASSERT_EQ(observations.size(), 3u);
  EXPECT_EQ(observations[1], (PointerPostObservation{{100, 100}, {120, 100}, 10, 0}));
}

TEST_F(CGEventInputSinkTest, AMoveOffEveryDisplayIsClampedJustInsideTheCurrentOne) {
  cursor = Point{1900, 1000};
  ASSERT_TRUE(send(InputSinkEvent::pointer(500, 300, {})));
  auto moves = posted(Effect::Kind::pointerPost);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_DOUBLE_EQ(moves[0].location().x, 1919.999);
  EXPECT_DOUBLE_EQ(moves[0].location().y, 1079.999);
  // The monitor hears the move as requested, with the target as posted.
  EXPECT_EQ(observations.at(0).deltaX, 500);
  EXPECT_EQ(observations.at(0).target, moves[0].location());
}

TEST_F(CGEventInputSinkTest, MovesWithAButtonHeldAreDragsAndNotReported) {
  ASSERT_TRUE(send(InputSinkEvent::pointer(5, 5, {InputButton::left, InputButton::right})));
  ASSERT_TRUE(send(InputSinkEvent::pointer(5, 5, {InputButton::right})));
  auto moves = posted(Effect::Kind::pointerPost);
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].type(), EventType::leftMouseDragged);
  EXPECT_EQ(moves[0].mouseButton(), events::MouseButton::left);
  EXPECT_EQ(moves[1].type(), EventType::rightMouseDragged);
  EXPECT_EQ(moves[1].mouseButton(), events::MouseButton::right);
  EXPECT_TRUE(observations.empty());
}

TEST_F(CGEventInputSinkTest, UnusableMovesFailAndForgetThePlan) {
  ASSERT_TRUE(send(InputSinkEvent::pointer(10, 0, {})));
  EXPECT_EQ(send(InputSinkEvent::pointer(NAN, 0, {})), InputEventSinkResult(InputEventSinkError::eventCreationFailed));
  EXPECT_FALSE(sink.pointerTargetPlanner().plannedTarget);
  cursor = Point{1.5e308, 0};  // a target beyond the largest number
  EXPECT_EQ(send(InputSinkEvent::pointer(1.5e308, 0, {})),
            InputEventSinkResult(InputEventSinkError::eventCreationFailed));
  cursor = Point{100, 100};
  pointerNow = -1;
  EXPECT_EQ(send(InputSinkEvent::pointer(1, 0, {})), InputEventSinkResult(InputEventSinkError::eventCreationFailed));
  pointerNow = 100;
  cursor.reset();
  EXPECT_EQ(send(InputSinkEvent::pointer(1, 0, {})), InputEventSinkResult(InputEventSinkError::eventCreationFailed));
  EXPECT_EQ(posted(Effect::Kind::pointerPost).size(), 1u);
  EXPECT_TRUE(diagnostics->commands().empty());  // pointer events are never recorded
}

TEST_F(CGEventInputSinkTest, ButtonsLandOnAFreshPlanAndCarryTheirClickCount) {
  ASSERT_TRUE(send(InputSinkEvent::pointer(10, 0, {})));
  pointerNow += 0.01;
  ASSERT_TRUE(send(InputSinkEvent::button(InputButton::left, true, 2)));
  pointerNow += 0.2;
  ASSERT_TRUE(send(InputSinkEvent::button(InputButton::left, false, 2)));
  ASSERT_TRUE(send(InputSinkEvent::button(InputButton::right, true, 1)));
  auto events = posted(Effect::Kind::pointerPost);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1].type(), EventType::leftMouseDown);
  EXPECT_EQ(events[1].location(), (Point{110, 100}));
  EXPECT_EQ(events[1].integerValue(EventField::mouseEventClickState), 2);
  EXPECT_EQ(events[2].type(), EventType::leftMouseUp);
  EXPECT_EQ(events[2].location(), (Point{100, 100}));
  EXPECT_EQ(events[3].type(), EventType::rightMouseDown);
  EXPECT_EQ(events[3].mouseButton(), events::MouseButton::right);
}

TEST_F(CGEventInputSinkTest, ClickCountsOutsideOneTo255FailWithoutPosting) {
  EXPECT_EQ(send(InputSinkEvent::button(InputButton::left, false, 0)),
            InputEventSinkResult(InputEventSinkError::eventCreationFailed));
  EXPECT_EQ(send(InputSinkEvent::button(InputButton::right, true, 256)),
            InputEventSinkResult(InputEventSinkError::eventCreationFailed));
  EXPECT_TRUE(send(InputSinkEvent::button(InputButton::right, true, 255)));
  EXPECT_EQ(posted(Effect::Kind::pointerPost).size(), 1u);
}

TEST_F(CGEventInputSinkTest, OtherEventsForgetThePlan) {
  ASSERT_TRUE(send(InputSinkEvent::pointer(10, 0, {})));
  ASSERT_TRUE(send(InputSinkEvent::scroll(0, 1, LumiquillScrollPhase::changed, LumiquillMomentumPhase::none)));
  ASSERT_TRUE(send(InputSinkEvent::button(InputButton::left, true, 1)));
  EXPECT_EQ(posted(Effect::Kind::pointerPost).back().location(), (Point{100, 100}));
}

TEST_F(CGEventInputSinkTest, ScrollStepsArePixelEventsWithTheirPhases) {
  ASSERT_TRUE(send(InputSinkEvent::scroll(0, -3, LumiquillScrollPhase::changed, LumiquillMomentumPhase::none)));
  Event e = posted(Effect::Kind::pointerPost).at(0);
  EXPECT_EQ(e.type(), EventType::scrollWheel);
  EXPECT_EQ(e.scrollUnit(), events::ScrollUnit::pixel);
  EXPECT_EQ(e.wheelCount(), 2u);
  EXPECT_EQ(e.wheel1(), -3);
  EXPECT_EQ(e.wheel2(), 0);
  EXPECT_EQ(e.integerValue(EventField::scrollWheelEventIsContinuous), 1);
  EXPECT_EQ(e.integerValue(EventField::scrollWheelEventScrollPhase), 2);
  EXPECT_EQ(e.integerValue(EventField::scrollWheelEventMomentumPhase), 0);
  struct Case {
    LumiquillScrollPhase phase;
    LumiquillMomentumPhase momentum;
    int phaseField;
    int momentumField;
  };
  using S = LumiquillScrollPhase;
  using M = LumiquillMomentumPhase;
  for (Case c : {Case{S::none, M::began, 0, 1}, Case{S::began, M::none, 1, 0}, Case{S::ended, M::none, 4, 0},
                 Case{S::cancelled, M::none, 8, 0}, Case{S::none, M::changed, 0, 2}, Case{S::none, M::ended, 0, 3}}) {
    timeline.clear();
    ASSERT_TRUE(send(InputSinkEvent::scroll(7, 0, c.phase, c.momentum)));
    Event s = posted(Effect::Kind::pointerPost).at(0);
    EXPECT_EQ(s.wheel2(), 7);
    EXPECT_EQ(s.integerValue(EventField::scrollWheelEventScrollPhase), c.phaseField);
    EXPECT_EQ(s.integerValue(EventField::scrollWheelEventMomentumPhase), c.momentumField);
  }
}

TEST_F(CGEventInputSinkTest, WithoutThePermissionNothingIsPostedAndActionsRecordIt) {
  access = false;
  EXPECT_EQ(send(InputSinkEvent::pointer(1, 1, {})),
            InputEventSinkResult(InputEventSinkError::accessibilityPermissionDenied));
  EXPECT_EQ(send(InputSinkEvent::twoFingerAction(Finger::zoomIn)),
            InputEventSinkResult(InputEventSinkError::accessibilityPermissionDenied));
  EXPECT_EQ(send(InputSinkEvent::systemNavigation(Nav::swipeRight)),
            InputEventSinkResult(InputEventSinkError::accessibilityPermissionDenied));
  EXPECT_EQ(send(InputSinkEvent::lookupAtPointer()),
            InputEventSinkResult(InputEventSinkError::accessibilityPermissionDenied));
  EXPECT_TRUE(timeline.empty());
  EXPECT_EQ(modeReads, 0);
  auto commands = diagnostics->commands();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].command, Command::zoomIn);
  EXPECT_EQ(commands[1].command, Command::swipeLeft);  // navigation 2 is recorded by its effect
  EXPECT_EQ(commands[2].command, Command::lookup);
  for (const auto& c : commands) {
    EXPECT_EQ(c.stage, Stage::failed);
    EXPECT_EQ(c.reason, Reason::permissionDenied);
    EXPECT_FALSE(c.session);
  }
}

// --- system navigation ---

TEST_F(CGEventInputSinkTest, APinchInOnTheDesktopLeavesItAndASecondOneOpensTheLauncher) {
  modes = {Mode::desktop};
  ASSERT_TRUE(send(InputSinkEvent::systemNavigation(Nav::pinchIn)));
  // Fn + F11: the Show Desktop fallback.
  EXPECT_EQ(keys(Effect::Kind::navigationPost),
            (std::vector<std::tuple<int, EventType, std::uint64_t>>{{103, EventType::keyDown, 0x800000},
                                                                    {103, EventType::keyUp, 0x800000}}));
  EXPECT_EQ(sink.workspaceTransition().target, Mode::normal);
  timeline.clear();
  workspaceNow += 0.5;  // the window list still shows the desktop
  ASSERT_TRUE(send(InputSinkEvent::systemNavigation(Nav::pinchIn)));
  // Fn + Shift + A: the Launchpad fallback, 0.02 s between its events.
  EXPECT_EQ(keys(Effect::Kind::navigationPost),
            (std::vector<std::tuple<int, EventType, std::uint64_t>>{{56, EventType::flagsChanged, 0x20000},
                                                                    {0, EventType::keyDown, 0x820000},
                                                                    {0, EventType::keyUp, 0x820000},
                                                                    {56, EventType::flagsChanged, 0}}));
  EXPECT_EQ(waits(), 3u);
  EXPECT_EQ(timeline.back().kind, Effect::Kind::navigationPost);  // no wait after the last
  EXPECT_EQ(outcomes(Command::pinchIn),
            (std::vector<std::pair<Stage, Reason>>{{Stage::posted, Reason::none}, {Stage::posted, Reason::none}}));
}

TEST_F(CGEventInputSinkTest, PinchesAreRoutedByTheLauncherState) {
  struct Case {
    Mode mode;
    Nav pinch;
    std::optional<int> key;  // the posted shortcut's key: 0 Launchpad, 103 Show Desktop
  };
  for (Case c : {Case{Mode::normal, Nav::pinchIn, 0}, Case{Mode::normal, Nav::pinchOut, 103},
                 Case{Mode::unknown, Nav::pinchIn, 0}, Case{Mode::unknown, Nav::pinchOut, 103},
                 Case{Mode::desktop, Nav::pinchIn, 103}, Case{Mode::desktop, Nav::pinchOut, std::nullopt},
                 Case{Mode::launchpad, Nav::pinchIn, std::nullopt}, Case{Mode::launchpad, Nav::pinchOut, 0},
                 Case{Mode::legacyLaunchpad, Nav::pinchIn, std::nullopt}, Case{Mode::legacyLaunchpad, Nav::pinchOut, 0},
                 Case{Mode::systemOverlay, Nav::pinchIn, std::nullopt},
                 Case{Mode::systemOverlay, Nav::pinchOut, std::nullopt}}) {
    CGEventInputSink fresh{
        effects(), std::make_shared<MacSystemShortcutProvider>(MacSystemShortcutProvider::symbolicHotKeys(preferences)),
        diagnostics};
    modes = {c.mode};
    timeline.clear();
    ASSERT_TRUE(fresh.send(InputSinkEvent::systemNavigation(c.pinch)));
    auto keyEvents = posted(Effect::Kind::navigationPost);
    std::string name = std::string(rawValue(c.mode)) + (c.pinch == Nav::pinchIn ? " in" : " out");
    if (!c.key) {
      EXPECT_TRUE(keyEvents.empty()) << name;
      auto commands = diagnostics->commands();
      EXPECT_EQ(commands.back().stage, Stage::dropped) << name;
      EXPECT_EQ(commands.back().reason, Reason::workspaceRouteUnavailable) << name;
    } else {
      ASSERT_FALSE(keyEvents.empty()) << name;
      EXPECT_EQ(keyEvents[keyEvents.size() / 2 - 1].keyCode(), *c.key) << name;
    }
  }
}

TEST_F(CGEventInputSinkTest, SwipesPostTheUsersShortcutOrFailWithoutOne) {
  EXPECT_EQ(send(InputSinkEvent::systemNavigation(Nav::swipeUp)),
            InputEventSinkResult(InputEventSinkError::eventCreationFailed));
  EXPECT_EQ(outcomes(Command::swipeUp),
            (std::vector<std::pair<Stage, Reason>>{{Stage::failed, Reason::eventCreationFailed}}));
  using workspace::PreferenceValue;
  setShortcutSettings(PreferenceValue::Dictionary{{"32", entry(126, 0x840000)}, {"81", entry(124, 0x840000)}});
  ASSERT_TRUE(send(InputSinkEvent::systemNavigation(Nav::swipeUp)));
  ASSERT_TRUE(send(InputSinkEvent::systemNavigation(Nav::swipeLeft)));
  EXPECT_EQ(modeReads, 0);  // swipes never look at the launcher
  auto k = keys(Effect::Kind::navigationPost);
  ASSERT_EQ(k.size(), 8u);
  EXPECT_EQ(k[1], std::make_tuple(126, EventType::keyDown, std::uint64_t{0x840000}));
  EXPECT_EQ(k[5], std::make_tuple(124, EventType::keyDown, std::uint64_t{0x840000}));
  EXPECT_EQ(outcomes(Command::swipeRight), (std::vector<std::pair<Stage, Reason>>{{Stage::posted, Reason::none}}));
}

// --- two-finger actions and Look Up ---

TEST_F(CGEventInputSinkTest, RotationReachesPreviewsProcessOnly) {
  target = app(314, "com.apple.Preview");
  ASSERT_TRUE(send(InputSinkEvent::twoFingerAction(Finger::rotateClockwise)));
  EXPECT_EQ(keys(Effect::Kind::processPost),
            (std::vector<std::tuple<int, EventType, std::uint64_t>>{{55, EventType::flagsChanged, 0x100000},
                                                                    {15, EventType::keyDown, 0x100000},
                                                                    {15, EventType::keyUp, 0x100000},
                                                                    {55, EventType::flagsChanged, 0}}));
  for (const Effect& e : timeline)
    if (e.kind == Effect::Kind::processPost) {
      EXPECT_EQ(e.pid, 314);
    }
  EXPECT_EQ(waits(), 3u);
  EXPECT_EQ(resolvedAt, (std::vector<Point>{{100, 100}}));
  timeline.clear();
  target = app(315, "com.example.viewer");
  ASSERT_TRUE(send(InputSinkEvent::twoFingerAction(Finger::rotateClockwise)));
  EXPECT_TRUE(timeline.empty());
  EXPECT_EQ(outcomes(Command::rotateClockwise),
            (std::vector<std::pair<Stage, Reason>>{{Stage::posted, Reason::none},
                                                   {Stage::dropped, Reason::unsupportedTarget}}));
}

TEST_F(CGEventInputSinkTest, TwoFingerActionsNeedAFrontmostTargetOutsideTheLauncher) {
  target = app(7, "com.example", false);
  ASSERT_TRUE(send(InputSinkEvent::twoFingerAction(Finger::zoomIn)));
  target = MacPointerApplicationTargetRejection::pointerWindowIsNotFocused;
  ASSERT_TRUE(send(InputSinkEvent::twoFingerAction(Finger::zoomIn)));
  target = app(7, "com.example");
  modes = {Mode::launchpad};
  ASSERT_TRUE(send(InputSinkEvent::twoFingerAction(Finger::zoomIn)));
  modes = {Mode::systemOverlay};
  ASSERT_TRUE(send(InputSinkEvent::twoFingerAction(Finger::zoomIn)));
  EXPECT_TRUE(timeline.empty());
  EXPECT_EQ(outcomes(Command::zoomIn),
            (std::vector<std::pair<Stage, Reason>>{{Stage::dropped, Reason::backgroundTarget},
                                                   {Stage::dropped, Reason::pointerWindowIsNotFocused},
                                                   {Stage::dropped, Reason::systemOverlay},
                                                   {Stage::dropped, Reason::systemOverlay}}));
  // On the desktop the application under the pointer still gets it.
  modes = {Mode::desktop};
  ASSERT_TRUE(send(InputSinkEvent::twoFingerAction(Finger::zoomIn)));
  EXPECT_EQ(posted(Effect::Kind::processPost).size(), 6u);
}

TEST_F(CGEventInputSinkTest, TheClassicLauncherPagesWithHistoryActionsWhileItStaysOpen) {
  modes = {Mode::legacyLaunchpad};
  ASSERT_TRUE(send(InputSinkEvent::twoFingerAction(Finger::historyBack)));
  EXPECT_EQ(keys(Effect::Kind::navigationPost),
            (std::vector<std::tuple<int, EventType, std::uint64_t>>{{55, EventType::flagsChanged, 0x100000},
                                                                    {123, EventType::keyDown, 0x100000},
                                                                    {123, EventType::keyUp, 0x100000},
                                                                    {55, EventType::flagsChanged, 0}}));
  EXPECT_TRUE(resolvedAt.empty());
  EXPECT_EQ(modeReads, 2);  // read again right before posting
  timeline.clear();
  modes = {Mode::legacyLaunchpad, Mode::normal};
  ASSERT_TRUE(send(InputSinkEvent::twoFingerAction(Finger::historyForward)));
  modes = {Mode::legacyLaunchpad};
  ASSERT_TRUE(send(InputSinkEvent::twoFingerAction(Finger::zoomOut)));
  EXPECT_TRUE(timeline.empty());
  EXPECT_EQ(outcomes(Command::historyForward),
            (std::vector<std::pair<Stage, Reason>>{{Stage::dropped, Reason::systemOverlay}}));
  EXPECT_EQ(outcomes(Command::zoomOut),
            (std::vector<std::pair<Stage, Reason>>{{Stage::dropped, Reason::unsupportedTarget}}));
}

// A shortcut with one key the display cannot deliver as meant would press something else: none
// of its events is posted, the action is recorded as dropped, and a pinch leaves the launcher
// state alone.
TEST_F(CGEventInputSinkTest, AShortcutTheDisplayCannotReproduceIsDroppedWhole) {
  using workspace::PreferenceValue;
  struct Case {
    const char* name;
    std::function<void()> setUp;
    InputSinkEvent event;
    Command command;
  };
  auto noFn = [](const Event& e) { return (e.flags() & events::EventFlags::secondaryFn) == 0; };
  auto notKey = [](int code) { return [code](const Event& e) { return e.keyCode() != code; }; };
  const std::vector<Case> cases{
      {"pinchOutFallback", [&] { canPost = noFn; }, InputSinkEvent::systemNavigation(Nav::pinchOut), Command::pinchOut},
      {"pinchInFallback", [&] { canPost = noFn; }, InputSinkEvent::systemNavigation(Nav::pinchIn), Command::pinchIn},
      {"swipeWithFn",
       [&] {
         canPost = noFn;
         setShortcutSettings(PreferenceValue::Dictionary{{"32", entry(126, 0x840000)}});
       },
       InputSinkEvent::systemNavigation(Nav::swipeUp), Command::swipeUp},
      {"zoomToAProcess",
       [&] {
         canPost = notKey(55);
         target = app(7, "com.example");
       },
       InputSinkEvent::twoFingerAction(Finger::zoomIn), Command::zoomIn},
      {"classicLauncherPage",
       [&] {
         canPost = notKey(123);
         modes = {Mode::legacyLaunchpad};
       },
       InputSinkEvent::twoFingerAction(Finger::historyBack), Command::historyBack},
      {"lookUp",
       [&] {
         canPost = notKey(2);
         target = app(88, std::nullopt);
       },
       InputSinkEvent::lookupAtPointer(), Command::lookup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    timeline.clear();
    modes = {Mode::normal};
    c.setUp();
    ASSERT_TRUE(send(c.event));
    EXPECT_TRUE(timeline.empty());
    EXPECT_EQ(outcomes(c.command),
              (std::vector<std::pair<Stage, Reason>>{{Stage::dropped, Reason::unsupportedTarget}}));
  }
  EXPECT_FALSE(sink.workspaceTransition().target);
  // Where it can be delivered, the same user shortcut without Fn is posted.
  canPost = noFn;
  setShortcutSettings(PreferenceValue::Dictionary{{"32", entry(126, 0x40000)}});
  ASSERT_TRUE(send(InputSinkEvent::systemNavigation(Nav::swipeUp)));
  EXPECT_EQ(posted(Effect::Kind::navigationPost).size(), 4u);
}

TEST_F(CGEventInputSinkTest, LookUpGoesToTheWindowUnderThePointerEvenInTheBackground) {
  target = app(88, std::nullopt, false);
  modes = {Mode::launchpad};
  ASSERT_TRUE(send(InputSinkEvent::lookupAtPointer()));
  EXPECT_EQ(keys(Effect::Kind::processPost),
            (std::vector<std::tuple<int, EventType, std::uint64_t>>{{59, EventType::keyDown, 0x40000},
                                                                    {55, EventType::keyDown, 0x140000},
                                                                    {2, EventType::keyDown, 0x140000},
                                                                    {2, EventType::keyUp, 0x140000},
                                                                    {55, EventType::keyUp, 0x40000},
                                                                    {59, EventType::keyUp, 0}}));
  EXPECT_EQ(waits(), 0u);
  EXPECT_EQ(modeReads, 0);
  target = MacPointerApplicationTargetRejection::windowUnavailable;
  ASSERT_TRUE(send(InputSinkEvent::lookupAtPointer()));
  cursor.reset();
  EXPECT_EQ(send(InputSinkEvent::lookupAtPointer()), InputEventSinkResult(InputEventSinkError::eventCreationFailed));
  EXPECT_EQ(outcomes(Command::lookup),
            (std::vector<std::pair<Stage, Reason>>{{Stage::posted, Reason::none},
                                                   {Stage::dropped, Reason::windowUnavailable},
                                                   {Stage::failed, Reason::eventCreationFailed}}));
}

TEST_F(CGEventInputSinkTest, TwoFingerDiagnosticsAreLoggedWhenAsked) {
  ScopedLogCapture capture;
  ASSERT_TRUE(send(InputSinkEvent::twoFingerAction(Finger::rotateCounterclockwise)));
  EXPECT_FALSE(capture.sink().contains("launcher_two_finger"));
  launcherDiagnostics = true;
  modes = {Mode::legacyLaunchpad};
  ASSERT_TRUE(send(InputSinkEvent::twoFingerAction(Finger::rotateCounterclockwise)));
  EXPECT_EQ(capture.sink().messages(),
            std::vector<std::string>{"launcher_two_finger requested=rotateCounterclockwise mode=legacyLaunchpad"});
}

}  // namespace
}  // namespace lq

namespace lq {
namespace {

// The real effects over the recording poster and the Linux stand-ins, driven by the engine.
class CGEventInputSinkOnLinuxTest : public ::testing::Test {
 protected:
  CGEventInputSinkOnLinuxTest() {
    system->setCursorLocation(Point{500, 500});
    system->setCursorFollowsPostedMouseEvents(true);
    auto platform = CGEventInputSink::linuxPlatform(system, system, system);
    platform.defaults = defaults;
    platform.clock = &scheduler.clock();
    auto effects = CGEventInputSink::defaultEffects(platform);
    effects.postedPointerMovement = CGEventInputSink::forwardingTo(monitor);
    sink = std::make_shared<CGEventInputSink>(
        effects,
        std::make_shared<MacSystemShortcutProvider>(
            MacSystemShortcutProvider::symbolicHotKeys(std::make_shared<workspace::LinuxPreferencesReader>())),
        diagnostics);
    engine = std::make_unique<SafeInputEngine>(sink, true, [](SafeInputEngineMomentumDiagnosticEvent) {});
    monitor->sessionDidBecomeActive(3);
  }

  testing::VirtualScheduler scheduler;
  std::shared_ptr<events::testing::RecordingEventSystem> system =
      std::make_shared<events::testing::RecordingEventSystem>();
  std::shared_ptr<UserDefaults> defaults = UserDefaults::makeInMemory();
  std::shared_ptr<SupportDiagnostics> diagnostics = std::make_shared<SupportDiagnostics>();
  std::vector<std::uint64_t> failures;
  std::shared_ptr<RuntimeInputHealthMonitor> monitor = RuntimeInputHealthMonitor::make(
      std::make_shared<DispatchRuntimeInputHealthScheduler>(scheduler.makeQueue("utility")),
      std::make_shared<DispatchMainRuntimeInputHealthDeliverer>(scheduler.makeMainQueue()),
      RuntimeInputHealthMonitor::defaultCursorLocation(system),
      RuntimeInputHealthMonitor::defaultIsNearDisplayEdge(system),
      [this] { return static_cast<double>(scheduler.clock().uptimeMicros()) / 1e6; },
      [this](std::uint64_t g) { failures.push_back(g); },
      {scheduler.makeQueue("health"), scheduler.makeQueue("health.delivery")});
  std::shared_ptr<CGEventInputSink> sink;
  std::unique_ptr<SafeInputEngine> engine;
};

TEST_F(CGEventInputSinkOnLinuxTest, PointerButtonsAndScrollReachThePoster) {
  ASSERT_TRUE(engine->movePointer(25, -10));
  ASSERT_TRUE(engine->setButton(InputButton::left, true, 1));
  ASSERT_TRUE(engine->movePointer(5, 0));
  ASSERT_TRUE(engine->setButton(InputButton::left, false, 1));
  ASSERT_TRUE(engine->scroll(0, -40, LumiquillScrollPhase::began, LumiquillMomentumPhase::none));
  auto posted = system->posted();
  ASSERT_EQ(posted.size(), 5u);
  EXPECT_EQ(posted[0].event.location(), (Point{525, 490}));
  EXPECT_EQ(posted[1].event.type(), events::EventType::leftMouseDown);
  EXPECT_EQ(posted[2].event.type(), events::EventType::leftMouseDragged);
  EXPECT_EQ(posted[2].event.location(), (Point{530, 490}));
  EXPECT_EQ(posted[4].event.wheel1(), -40);
  for (const auto& p : posted) EXPECT_FALSE(p.process);
  EXPECT_EQ(system->location(), (Point{530, 490}));
}

TEST_F(CGEventInputSinkOnLinuxTest, TheLinuxFallbacksDecideActions) {
  // As on X, which has no Fn, a key carrying Fn cannot be delivered.
  system->setCanPost([](const events::Event& e) { return (e.flags() & events::EventFlags::secondaryFn) == 0; });
  // No launcher state and no Accessibility: the application under the pointer is not found.
  ASSERT_TRUE(engine->performTwoFingerAction(LumiquillTwoFingerAction::zoomIn));
  ASSERT_TRUE(engine->performLookupAtPointer());
  // No shortcut settings: swipes cannot be posted; the pinches' default shortcuts carry Fn, so
  // nothing is typed (F11 would switch the focused application to full screen).
  EXPECT_EQ(engine->performSystemNavigation(LumiquillSystemNavigationAction::swipeUp),
            SafeInputEngineResult(SafeInputEngineError::sinkFailure));
  ASSERT_TRUE(engine->performSystemNavigation(LumiquillSystemNavigationAction::pinchOut));
  ASSERT_TRUE(engine->performSystemNavigation(LumiquillSystemNavigationAction::pinchIn));
  EXPECT_TRUE(system->postedEvents().empty());
  using Reason = SupportDiagnostics::CommandReason;
  using Stage = SupportDiagnostics::CommandStage;
  std::vector<std::pair<Stage, Reason>> outcomes;
  for (const auto& c : diagnostics->commands()) outcomes.emplace_back(c.stage, c.reason);
  EXPECT_EQ(outcomes, (std::vector<std::pair<Stage, Reason>>{{Stage::dropped, Reason::elementUnavailable},
                                                             {Stage::dropped, Reason::elementUnavailable},
                                                             {Stage::failed, Reason::eventCreationFailed},
                                                             {Stage::dropped, Reason::unsupportedTarget},
                                                             {Stage::dropped, Reason::unsupportedTarget}}));
}

TEST_F(CGEventInputSinkOnLinuxTest, ALostPermissionDisablesInput) {
  system->setPostEventAccess(false);
  EXPECT_EQ(engine->movePointer(5, 5), SafeInputEngineResult(SafeInputEngineError::inputDisabled));
  EXPECT_FALSE(engine->isInputEnabled());
  EXPECT_EQ(system->postedCount(), 0u);
}

TEST_F(CGEventInputSinkOnLinuxTest, TheMonitorHearsPlainMovesAndCatchesACursorThatStays) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(engine->movePointer(i % 2 ? -20 : 20, 0));
    scheduler.advance(std::chrono::milliseconds(100));
  }
  scheduler.runUntilIdle();
  EXPECT_TRUE(failures.empty());
  system->setCursorFollowsPostedMouseEvents(false);  // posted, but the display ignores it
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(engine->movePointer(20, 0));
    scheduler.advance(std::chrono::milliseconds(100));
  }
  scheduler.runUntilIdle();
  EXPECT_EQ(failures, std::vector<std::uint64_t>{3});
}

}  // namespace
}  // namespace lq
