#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "input/InputTestSupport.h"
#include "input/SafeInputEngine.h"
#include "input/testing/RecordingInputEventSink.h"
#include "platform/Logger.h"

namespace lq {
namespace {

using namespace testing_support;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Milestone = SafeInputEngineMomentumDiagnosticEvent;
using lq::testing::RecordingInputEventSink;

class SafeInputEngineTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingInputEventSink> sink = std::make_shared<RecordingInputEventSink>();
  std::vector<Milestone> milestones;
  SafeInputEngine engine{sink, true, [this](Milestone m) { milestones.push_back(m); }};
};

TEST_F(SafeInputEngineTest, PointerMovesCarryTheHeldButtonsAndZeroMovesPostNothing) {
  EXPECT_TRUE(engine.movePointer(0, 0));
  EXPECT_TRUE(engine.movePointer(-0.0, 0));
  EXPECT_TRUE(engine.movePointer(1.5, 0));
  ASSERT_TRUE(engine.setButton(InputButton::right, true, 1));
  EXPECT_TRUE(engine.movePointer(0, -2));
  EXPECT_THAT(sink->events(), ElementsAre(InputSinkEvent::pointer(1.5, 0, {}), press(InputButton::right),
                                          InputSinkEvent::pointer(0, -2, {InputButton::right})));
}

TEST_F(SafeInputEngineTest, NaNDeltaIsNotZeroAndGoesToTheSink) {
  EXPECT_TRUE(engine.movePointer(std::nan(""), 0));
  ASSERT_EQ(sink->postedCount(), 1u);
  EXPECT_TRUE(std::isnan(sink->events()[0].as<InputSinkEvent::Pointer>()->deltaX));
}

TEST_F(SafeInputEngineTest, InputWhileDisabledIsRefusedFirstAndPostsNothing) {
  SafeInputEngine disabled{sink, false, nullptr};
  EXPECT_EQ(disabled.movePointer(0, 0), SafeInputEngineError::inputDisabled);
  EXPECT_EQ(disabled.setButton(InputButton::left, false, 1), SafeInputEngineError::inputDisabled);
  EXPECT_EQ(disabled.scroll(0, 0, Phase::none, Momentum::none), SafeInputEngineError::inputDisabled);
  EXPECT_EQ(disabled.performLookupAtPointer(), SafeInputEngineError::inputDisabled);
  EXPECT_EQ(disabled.performSystemNavigation(LumiquillSystemNavigationAction::pinchIn),
            SafeInputEngineError::inputDisabled);
  EXPECT_EQ(disabled.performTwoFingerAction(LumiquillTwoFingerAction::zoomIn), SafeInputEngineError::inputDisabled);
  EXPECT_EQ(sink->attemptCount(), 0u);
  EXPECT_FALSE(disabled.interruption());
  EXPECT_FALSE(disabled.isInputEnabled());
}

TEST_F(SafeInputEngineTest, ButtonsPostOnlyChangesOfState) {
  EXPECT_TRUE(engine.setButton(InputButton::left, true, 2));
  EXPECT_TRUE(engine.setButton(InputButton::left, true, 3));
  EXPECT_TRUE(engine.setButton(InputButton::right, false, 1));
  EXPECT_TRUE(engine.setButton(InputButton::left, false, 2));
  EXPECT_THAT(sink->events(), ElementsAre(press(InputButton::left, 2), release(InputButton::left, 2)));
  EXPECT_TRUE(engine.heldButtonsEmpty());
}

struct FailClosedCase {
  const char* name;
  InputEventSinkError sinkError;
  SafeInputEngineError expected;
  bool inputEnabledAfter;
  InputInterruptionReason interruption;
};

class SafeInputEngineFailClosedTest : public SafeInputEngineTest,
                                      public ::testing::WithParamInterface<FailClosedCase> {};

TEST_P(SafeInputEngineFailClosedTest, AFailedPressReleasesThatButtonAndEverythingElse) {
  const FailClosedCase& c = GetParam();
  ASSERT_TRUE(engine.setButton(InputButton::left, true, 1));
  ASSERT_TRUE(engine.scroll(0, 0, Phase::began, Momentum::none));
  sink->clearEvents();
  sink->failNext(c.sinkError);

  EXPECT_EQ(engine.setButton(InputButton::right, true, 2), c.expected);
  EXPECT_THAT(sink->events(), ElementsAre(scrollCancel(), release(InputButton::left), release(InputButton::right)));
  EXPECT_TRUE(engine.heldButtonsEmpty());
  EXPECT_FALSE(engine.isScrollActive());
  EXPECT_EQ(engine.isInputEnabled(), c.inputEnabledAfter);
  EXPECT_EQ(engine.interruption(), c.interruption);
  EXPECT_TRUE(sink->isQuiescent());
}

INSTANTIATE_TEST_SUITE_P(
    SinkErrors, SafeInputEngineFailClosedTest,
    ::testing::Values(FailClosedCase{"eventCreationFailed", InputEventSinkError::eventCreationFailed,
                                     SafeInputEngineError::sinkFailure, true,
                                     InputInterruptionReason::eventSinkFailure},
                      FailClosedCase{"permissionDenied", InputEventSinkError::accessibilityPermissionDenied,
                                     SafeInputEngineError::inputDisabled, false,
                                     InputInterruptionReason::accessibilityPermissionLost}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SafeInputEngineTest, EverySinkFailureFailsClosedAndTheNextOperationIsTriedNormally) {
  using Operation = std::function<SafeInputEngineResult()>;
  const std::vector<Operation> operations{
      [&] { return engine.movePointer(1, 1); },
      [&] { return engine.scroll(3, 0, Phase::changed, Momentum::none); },
      [&] { return engine.performLookupAtPointer(); },
      [&] { return engine.performSystemNavigation(LumiquillSystemNavigationAction::swipeUp); },
      [&] { return engine.performTwoFingerAction(LumiquillTwoFingerAction::historyBack); },
  };
  for (std::size_t i = 0; i < operations.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(engine.setButton(InputButton::left, true, 1));
    sink->clearEvents();
    sink->failNext(InputEventSinkError::eventCreationFailed);
    EXPECT_EQ(operations[i](), SafeInputEngineError::sinkFailure);
    EXPECT_EQ(sink->events().back(), release(InputButton::left));
    EXPECT_TRUE(sink->isQuiescent());
    EXPECT_TRUE(engine.isInputEnabled());
  }
  EXPECT_TRUE(engine.movePointer(1, 1));
}

TEST_F(SafeInputEngineTest, AScrollThatFailsHalfWayIsCancelled) {
  sink->failNext(InputEventSinkError::eventCreationFailed);
  EXPECT_EQ(engine.scroll(0, 0, Phase::began, Momentum::none), SafeInputEngineError::sinkFailure);
  EXPECT_THAT(sink->events(), ElementsAre(scrollCancel()));
  EXPECT_FALSE(engine.isScrollActive());
}

struct ReleaseAllCase {
  const char* name;
  std::vector<InputSinkEvent> before;  // what the engine is asked to post first
  std::vector<InputSinkEvent> released;
};

class SafeInputEngineReleaseAllTest : public SafeInputEngineTest,
                                      public ::testing::WithParamInterface<ReleaseAllCase> {};

TEST_P(SafeInputEngineReleaseAllTest, ReleasesInOrder) {
  for (const InputSinkEvent& event : GetParam().before) {
    if (const auto* b = event.as<InputSinkEvent::Button>()) {
      ASSERT_TRUE(engine.setButton(b->button, b->pressed, b->clickCount));
    } else if (const auto* s = event.as<InputSinkEvent::Scroll>()) {
      ASSERT_TRUE(engine.scroll(s->pixelDeltaX, s->pixelDeltaY, s->phase, s->momentumPhase));
    }
  }
  sink->clearEvents();
  engine.releaseAll();
  EXPECT_EQ(sink->events(), GetParam().released);
  EXPECT_TRUE(sink->isQuiescent());
  EXPECT_TRUE(engine.heldButtonsEmpty());
  EXPECT_FALSE(engine.isScrollActive());
  EXPECT_FALSE(engine.isScrollMomentumActive());

  sink->clearEvents();
  engine.releaseAll();
  EXPECT_THAT(sink->events(), IsEmpty()) << "a second release has nothing left to release";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SafeInputEngineReleaseAllTest,
    ::testing::Values(ReleaseAllCase{"nothing", {}, {}},
                      ReleaseAllCase{"buttonsRightPressedFirst",
                                     {press(InputButton::right), press(InputButton::left)},
                                     {release(InputButton::left), release(InputButton::right)}},
                      ReleaseAllCase{"scrollGesture",
                                     {scrollEvent(0, 0, Phase::began, Momentum::none), press(InputButton::left)},
                                     {scrollCancel(), release(InputButton::left)}},
                      ReleaseAllCase{"momentumInsteadOfCancel",
                                     {scrollEvent(0, 0, Phase::began, Momentum::none),
                                      scrollEvent(0, 0, Phase::ended, Momentum::none),
                                      scrollEvent(2, 0, Phase::none, Momentum::began), press(InputButton::right)},
                                     {momentumEnd(), release(InputButton::right)}},
                      ReleaseAllCase{"endedGesture",
                                     {scrollEvent(0, 0, Phase::began, Momentum::none),
                                      scrollEvent(0, 0, Phase::ended, Momentum::none)},
                                     {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SafeInputEngineTest, ReleaseErrorsAreIgnoredAndNeverRetried) {
  ASSERT_TRUE(engine.setButton(InputButton::left, true, 1));
  ASSERT_TRUE(engine.setButton(InputButton::right, true, 1));
  sink->failNext(InputEventSinkError::eventCreationFailed, 5);
  engine.releaseAll();
  EXPECT_EQ(sink->attemptCount(), 4u);
  EXPECT_TRUE(engine.heldButtonsEmpty());
  engine.releaseAll();
  EXPECT_EQ(sink->attemptCount(), 4u);
}

TEST_F(SafeInputEngineTest, MomentumSeriesReportsEachMilestoneOnce) {
  ASSERT_TRUE(engine.scroll(0, 0, Phase::began, Momentum::none));
  ASSERT_TRUE(engine.scroll(0, 0, Phase::ended, Momentum::none));
  ASSERT_TRUE(engine.scroll(0, 4, Phase::none, Momentum::began));
  ASSERT_TRUE(engine.scroll(0, 3, Phase::none, Momentum::changed));
  ASSERT_TRUE(engine.scroll(0, 2, Phase::none, Momentum::changed));
  ASSERT_TRUE(engine.scroll(0, 0, Phase::none, Momentum::ended));
  EXPECT_THAT(milestones, ElementsAre(Milestone::beganPosted, Milestone::changedPosted, Milestone::endedPosted));
  EXPECT_FALSE(engine.isScrollMomentumActive());

  // Changes without a posted begin report nothing; a cancel ends a series silently.
  milestones.clear();
  ASSERT_TRUE(engine.scroll(0, 1, Phase::none, Momentum::changed));
  ASSERT_TRUE(engine.scroll(0, 1, Phase::none, Momentum::began));
  ASSERT_TRUE(engine.scroll(0, 0, Phase::cancelled, Momentum::none));
  ASSERT_TRUE(engine.scroll(0, 0, Phase::none, Momentum::ended));
  EXPECT_THAT(milestones, ElementsAre(Milestone::beganPosted));
}

TEST_F(SafeInputEngineTest, ReleaseAllReportsTheEndOnlyWhenItsMomentumEndWasPosted) {
  ASSERT_TRUE(engine.scroll(0, 1, Phase::none, Momentum::began));
  engine.releaseAll();
  EXPECT_THAT(milestones, ElementsAre(Milestone::beganPosted, Milestone::endedPosted));

  milestones.clear();
  ASSERT_TRUE(engine.scroll(0, 1, Phase::none, Momentum::began));
  sink->failNext(InputEventSinkError::eventCreationFailed);
  engine.releaseAll();
  EXPECT_THAT(milestones, ElementsAre(Milestone::beganPosted));
  EXPECT_FALSE(engine.isScrollMomentumActive());
}

TEST_F(SafeInputEngineTest, TheMomentumCallbackRunsOutsideTheLockAndMayCallBack) {
  std::vector<bool> enabledSeen;
  SafeInputEngine* self = nullptr;
  SafeInputEngine reentrant{sink, true, [&](Milestone) {
                              // Would deadlock if the engine's lock were still held.
                              enabledSeen.push_back(self->isInputEnabled());
                              self->releaseAll();
                            }};
  self = &reentrant;
  ASSERT_TRUE(reentrant.scroll(0, 1, Phase::none, Momentum::began));
  EXPECT_THAT(enabledSeen, ElementsAre(true, true));  // began, then the release's end
  EXPECT_FALSE(reentrant.isScrollMomentumActive());
}

TEST_F(SafeInputEngineTest, TheDefaultCallbackLogsTheMilestone) {
  ScopedLogCapture capture;
  SafeInputEngine logging{sink, true};
  ASSERT_TRUE(logging.scroll(0, 1, Phase::none, Momentum::began));
  auto records = capture.sink().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].category, "InputMomentum");
  EXPECT_EQ(records[0].level, LogLevel::defaultLevel);
  EXPECT_EQ(records[0].message, "momentum_sink_posted event=beganPosted");
}

TEST_F(SafeInputEngineTest, AllZeroScrollWithoutPhasesPostsNothing) {
  EXPECT_TRUE(engine.scroll(0, 0, Phase::none, Momentum::none));
  EXPECT_TRUE(engine.scroll(1, 0, Phase::none, Momentum::none));
  EXPECT_THAT(sink->events(), ElementsAre(scrollEvent(1, 0, Phase::none, Momentum::none)));
}

struct InterruptionCase {
  InputInterruptionReason reason;
  bool disablesInput;
};

class SafeInputEngineInterruptionTest : public SafeInputEngineTest,
                                        public ::testing::WithParamInterface<InterruptionCase> {};

TEST_P(SafeInputEngineInterruptionTest, ReleasesEverythingAndDisablesInputOnlyForPermissionAndVerification) {
  const InterruptionCase& c = GetParam();
  ASSERT_TRUE(engine.setButton(InputButton::left, true, 1));
  sink->clearEvents();
  engine.handleInterruption(c.reason);
  EXPECT_THAT(sink->events(), ElementsAre(release(InputButton::left)));
  EXPECT_EQ(engine.interruption(), c.reason);
  EXPECT_EQ(engine.isInputEnabled(), !c.disablesInput);
  EXPECT_EQ(engine.movePointer(1, 0).ok(), !c.disablesInput);

  engine.updateAccessibilityPermission(true);
  EXPECT_TRUE(engine.isInputEnabled());
  EXPECT_EQ(engine.interruption(), c.reason) << "the interruption is never cleared";
}

INSTANTIATE_TEST_SUITE_P(Reasons, SafeInputEngineInterruptionTest,
                         ::testing::Values(InterruptionCase{InputInterruptionReason::disconnected, false},
                                           InterruptionCase{InputInterruptionReason::timeout, false},
                                           InterruptionCase{InputInterruptionReason::invalidFrame, false},
                                           InterruptionCase{InputInterruptionReason::accessibilityPermissionLost, true},
                                           InterruptionCase{InputInterruptionReason::macSleep, false},
                                           InterruptionCase{InputInterruptionReason::applicationTerminating, false},
                                           InterruptionCase{InputInterruptionReason::eventSinkFailure, false},
                                           InterruptionCase{InputInterruptionReason::runtimeInputVerificationFailed,
                                                            true}),
                         [](const auto& info) { return std::string(rawValue(info.param.reason)); });

TEST_F(SafeInputEngineTest, LosingThePermissionReleasesAndRegainingItPostsNothing) {
  ASSERT_TRUE(engine.setButton(InputButton::right, true, 1));
  engine.updateAccessibilityPermission(false);
  EXPECT_EQ(engine.interruption(), InputInterruptionReason::accessibilityPermissionLost);
  EXPECT_FALSE(engine.isInputEnabled());
  sink->clearEvents();
  engine.updateAccessibilityPermission(true);
  EXPECT_THAT(sink->events(), IsEmpty());
  EXPECT_TRUE(engine.isInputEnabled());
}

TEST_F(SafeInputEngineTest, ActionsGoToTheSink) {
  EXPECT_TRUE(engine.performLookupAtPointer());
  EXPECT_TRUE(engine.performSystemNavigation(LumiquillSystemNavigationAction::swipeLeft));
  EXPECT_TRUE(engine.performTwoFingerAction(LumiquillTwoFingerAction::rotateClockwise));
  EXPECT_THAT(sink->events(), ElementsAre(InputSinkEvent::lookupAtPointer(),
                                          InputSinkEvent::systemNavigation(LumiquillSystemNavigationAction::swipeLeft),
                                          InputSinkEvent::twoFingerAction(LumiquillTwoFingerAction::rotateClockwise)));
}

TEST_F(SafeInputEngineTest, TheLockIsHeldAcrossEverySinkCall) {
  std::promise<void> firstSendStarted;
  std::promise<void> finishFirstSend;
  std::shared_future<void> finish = finishFirstSend.get_future().share();
  bool first = true;
  sink->setSendHook([&](const InputSinkEvent&) {
    if (!first) return;
    first = false;
    firstSendStarted.set_value();
    finish.wait();
  });

  std::thread a([&] { (void)engine.performSystemNavigation(LumiquillSystemNavigationAction::pinchIn); });
  firstSendStarted.get_future().wait();
  std::thread b([&] { (void)engine.movePointer(1, 0); });
  // The second caller cannot reach the sink while the first one's send is running.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sink->attemptCount(), 0u);
  finishFirstSend.set_value();
  a.join();
  b.join();
  EXPECT_THAT(sink->events(), ElementsAre(InputSinkEvent::systemNavigation(LumiquillSystemNavigationAction::pinchIn),
                                          InputSinkEvent::pointer(1, 0, {})));
}

TEST_F(SafeInputEngineTest, ConcurrentCallersNeverLeaveAnythingHeld) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        InputButton button = (i + t) % 2 ? InputButton::left : InputButton::right;
        (void)engine.setButton(button, true, 1);
        (void)engine.movePointer(1, 1);
        (void)engine.scroll(0, 0, Phase::began, Momentum::none);
        if (i % 7 == 0) engine.releaseAll();
        (void)engine.setButton(button, false, 1);
      }
    });
  }
  for (auto& t : threads) t.join();
  engine.releaseAll();
  EXPECT_TRUE(sink->isQuiescent());
}

}  // namespace
}  // namespace lq
