#include "input/SafeInputEngine.h"

#include <array>
#include <cstddef>

#include "diagnostics/StartupDiagnostics.h"

namespace lq {

namespace {

constexpr std::array<std::string_view, 8> kInterruptionNames{
    "disconnected",     "timeout",
    "invalidFrame",     "accessibilityPermissionLost",
    "macSleep",         "applicationTerminating",
    "eventSinkFailure", "runtimeInputVerificationFailed",
};
constexpr std::array<std::string_view, 3> kMomentumEventNames{"beganPosted", "changedPosted", "endedPosted"};

bool disablesInput(InputInterruptionReason reason) {
  return reason == InputInterruptionReason::accessibilityPermissionLost ||
         reason == InputInterruptionReason::runtimeInputVerificationFailed;
}

}  // namespace

std::string_view rawValue(InputInterruptionReason reason) {
  return kInterruptionNames[static_cast<std::size_t>(reason)];
}

std::string_view rawValue(SafeInputEngineMomentumDiagnosticEvent event) {
  return kMomentumEventNames[static_cast<std::size_t>(event)];
}

// One operation adds at most two milestones (a scroll's own, and the momentum end of the
// release-all after a failure); four leaves room.
class SafeInputEngine::DiagnosticList {
 public:
  void add(SafeInputEngineMomentumDiagnosticEvent event) {
    if (count_ < events_.size()) events_[count_++] = event;
  }
  bool empty() const { return count_ == 0; }
  const SafeInputEngineMomentumDiagnosticEvent* begin() const { return events_.data(); }
  const SafeInputEngineMomentumDiagnosticEvent* end() const { return events_.data() + count_; }

 private:
  std::array<SafeInputEngineMomentumDiagnosticEvent, 4> events_{};
  std::size_t count_ = 0;
};

void SafeInputEngine::MomentumDiagnosticDeliveryGate::append(const DiagnosticList& events) {
  std::lock_guard lock(mutex_);
  pending_.insert(pending_.end(), events.begin(), events.end());
}

void SafeInputEngine::MomentumDiagnosticDeliveryGate::drain() {
  std::unique_lock lock(mutex_);
  if (isDraining_) return;
  isDraining_ = true;
  while (!pending_.empty()) {
    SafeInputEngineMomentumDiagnosticEvent event = pending_.front();
    pending_.pop_front();
    lock.unlock();
    if (deliver_) deliver_(event);
    lock.lock();
  }
  isDraining_ = false;
}

SafeInputEngine::MomentumDiagnostic SafeInputEngine::logMomentumDiagnostic() {
  return [](SafeInputEngineMomentumDiagnosticEvent event) {
    StartupDiagnostics::momentumLogger().notice("momentum_sink_posted event=%{public}s", {rawValue(event)});
  };
}

SafeInputEngine::SafeInputEngine(std::shared_ptr<InputEventSink> sink, bool inputEnabled,
                                 MomentumDiagnostic momentumDiagnostic)
    : sink_(std::move(sink)), momentumDiagnosticDelivery_(std::move(momentumDiagnostic)), inputEnabled_(inputEnabled) {}

// Every public operation but the queries: the body runs under the lock, its milestones are
// queued before the lock is released and delivered after.
template <class Body>
SafeInputEngineResult SafeInputEngine::perform(Body&& body) {
  DiagnosticList diagnostics;
  SafeInputEngineResult result;
  {
    std::lock_guard lock(mutex_);
    result = body(diagnostics);
    if (!diagnostics.empty()) momentumDiagnosticDelivery_.append(diagnostics);
  }
  // Whoever queued milestones drains them, so an operation that queued none may skip this.
  if (!diagnostics.empty()) momentumDiagnosticDelivery_.drain();
  return result;
}

InputEventSinkResult SafeInputEngine::sendLocked(const InputSinkEvent& event) { return sink_->send(event); }

void SafeInputEngine::releaseAllLocked(DiagnosticList& diagnostics) {
  const InputButtonSet buttons = heldButtons_;
  const bool scrollWasActive = scrollActive_;
  const bool momentumWasActive = scrollMomentumActive_;
  heldButtons_.clear();
  scrollActive_ = false;
  scrollMomentumActive_ = false;

  // A momentum end closes the series and with it the gesture it followed; a cancel is only for
  // a finger gesture that is still open.
  if (momentumWasActive) {
    auto sent = sendLocked(InputSinkEvent::scroll(0, 0, LumiquillScrollPhase::none, LumiquillMomentumPhase::ended));
    if (sent && momentumDiagnosticSeriesPosted_) diagnostics.add(SafeInputEngineMomentumDiagnosticEvent::endedPosted);
  } else if (scrollWasActive) {
    (void)sendLocked(InputSinkEvent::scroll(0, 0, LumiquillScrollPhase::cancelled, LumiquillMomentumPhase::none));
  }
  momentumDiagnosticSeriesPosted_ = false;
  momentumDiagnosticFirstChangedPosted_ = false;

  for (InputButton button : allInputButtons)
    if (buttons.contains(button)) (void)sendLocked(InputSinkEvent::button(button, false, 1));
}

SafeInputEngineError SafeInputEngine::failClosedAfterSinkErrorLocked(InputEventSinkError error,
                                                                     DiagnosticList& diagnostics) {
  if (error == InputEventSinkError::accessibilityPermissionDenied) {
    inputEnabled_ = false;
    interruption_ = InputInterruptionReason::accessibilityPermissionLost;
    releaseAllLocked(diagnostics);
    return SafeInputEngineError::inputDisabled;
  }
  interruption_ = InputInterruptionReason::eventSinkFailure;
  releaseAllLocked(diagnostics);
  return SafeInputEngineError::sinkFailure;
}

void SafeInputEngine::updateAccessibilityPermission(bool isTrusted) {
  (void)perform([&](DiagnosticList& diagnostics) -> SafeInputEngineResult {
    inputEnabled_ = isTrusted;
    if (!isTrusted) {
      interruption_ = InputInterruptionReason::accessibilityPermissionLost;
      releaseAllLocked(diagnostics);
    }
    return {};
  });
}

void SafeInputEngine::handleInterruption(InputInterruptionReason reason) {
  (void)perform([&](DiagnosticList& diagnostics) -> SafeInputEngineResult {
    if (disablesInput(reason)) inputEnabled_ = false;
    interruption_ = reason;
    releaseAllLocked(diagnostics);
    return {};
  });
}

SafeInputEngineResult SafeInputEngine::movePointer(double deltaX, double deltaY) {
  return perform([&](DiagnosticList& diagnostics) -> SafeInputEngineResult {
    if (!inputEnabled_) return SafeInputEngineError::inputDisabled;
    if (deltaX == 0 && deltaY == 0) return {};  // a NaN delta is not zero and goes to the sink
    auto sent = sendLocked(InputSinkEvent::pointer(deltaX, deltaY, heldButtons_));
    if (!sent) return failClosedAfterSinkErrorLocked(sent.error(), diagnostics);
    return {};
  });
}

SafeInputEngineResult SafeInputEngine::setButton(InputButton button, bool pressed, std::uint16_t clickCount) {
  return perform([&](DiagnosticList& diagnostics) -> SafeInputEngineResult {
    if (!inputEnabled_) return SafeInputEngineError::inputDisabled;
    if (heldButtons_.contains(button) == pressed) return {};
    // A press counts as held before it is sent, so a press that fails half-way is released.
    if (pressed) heldButtons_.insert(button);
    auto sent = sendLocked(InputSinkEvent::button(button, pressed, clickCount));
    if (!sent) return failClosedAfterSinkErrorLocked(sent.error(), diagnostics);
    if (!pressed) heldButtons_.erase(button);
    return {};
  });
}

SafeInputEngineResult SafeInputEngine::scroll(std::int32_t pixelDeltaX, std::int32_t pixelDeltaY,
                                              LumiquillScrollPhase phase, LumiquillMomentumPhase momentumPhase) {
  using Phase = LumiquillScrollPhase;
  using Momentum = LumiquillMomentumPhase;
  using Milestone = SafeInputEngineMomentumDiagnosticEvent;
  return perform([&](DiagnosticList& diagnostics) -> SafeInputEngineResult {
    if (!inputEnabled_) return SafeInputEngineError::inputDisabled;
    if (pixelDeltaX == 0 && pixelDeltaY == 0 && phase == Phase::none && momentumPhase == Momentum::none) return {};
    // Marked open before sending, so a send that fails half-way is closed by the release.
    if (phase == Phase::began || phase == Phase::changed) scrollActive_ = true;
    if (momentumPhase == Momentum::began || momentumPhase == Momentum::changed) scrollMomentumActive_ = true;
    auto sent = sendLocked(InputSinkEvent::scroll(pixelDeltaX, pixelDeltaY, phase, momentumPhase));
    if (!sent) return failClosedAfterSinkErrorLocked(sent.error(), diagnostics);

    if (phase == Phase::cancelled) {
      scrollActive_ = false;
      scrollMomentumActive_ = false;
      momentumDiagnosticSeriesPosted_ = false;
      momentumDiagnosticFirstChangedPosted_ = false;
    } else if (phase == Phase::ended && momentumPhase == Momentum::none) {
      scrollActive_ = false;
    } else if (momentumPhase == Momentum::ended) {
      scrollMomentumActive_ = false;
      if (momentumDiagnosticSeriesPosted_) diagnostics.add(Milestone::endedPosted);
      momentumDiagnosticSeriesPosted_ = false;
      momentumDiagnosticFirstChangedPosted_ = false;
    } else if (momentumPhase == Momentum::changed) {
      if (momentumDiagnosticSeriesPosted_ && !momentumDiagnosticFirstChangedPosted_) {
        momentumDiagnosticFirstChangedPosted_ = true;
        diagnostics.add(Milestone::changedPosted);
      }
    } else if (momentumPhase == Momentum::began) {
      scrollActive_ = false;
      momentumDiagnosticSeriesPosted_ = true;
      momentumDiagnosticFirstChangedPosted_ = false;
      diagnostics.add(Milestone::beganPosted);
    }
    return {};
  });
}

SafeInputEngineResult SafeInputEngine::performActionLocked(const InputSinkEvent& event, DiagnosticList& diagnostics) {
  if (!inputEnabled_) return SafeInputEngineError::inputDisabled;
  auto sent = sendLocked(event);
  if (!sent) return failClosedAfterSinkErrorLocked(sent.error(), diagnostics);
  return {};
}

SafeInputEngineResult SafeInputEngine::performLookupAtPointer() {
  return perform([&](DiagnosticList& d) { return performActionLocked(InputSinkEvent::lookupAtPointer(), d); });
}

SafeInputEngineResult SafeInputEngine::performSystemNavigation(LumiquillSystemNavigationAction action) {
  return perform([&](DiagnosticList& d) { return performActionLocked(InputSinkEvent::systemNavigation(action), d); });
}

SafeInputEngineResult SafeInputEngine::performTwoFingerAction(LumiquillTwoFingerAction action) {
  return perform([&](DiagnosticList& d) { return performActionLocked(InputSinkEvent::twoFingerAction(action), d); });
}

void SafeInputEngine::releaseAll() {
  (void)perform([&](DiagnosticList& diagnostics) -> SafeInputEngineResult {
    releaseAllLocked(diagnostics);
    return {};
  });
}

bool SafeInputEngine::heldButtonsEmpty() const {
  std::lock_guard lock(mutex_);
  return heldButtons_.empty();
}

bool SafeInputEngine::isInputEnabled() const {
  std::lock_guard lock(mutex_);
  return inputEnabled_;
}

InputButtonSet SafeInputEngine::heldButtons() const {
  std::lock_guard lock(mutex_);
  return heldButtons_;
}

bool SafeInputEngine::isScrollActive() const {
  std::lock_guard lock(mutex_);
  return scrollActive_;
}

bool SafeInputEngine::isScrollMomentumActive() const {
  std::lock_guard lock(mutex_);
  return scrollMomentumActive_;
}

std::optional<InputInterruptionReason> SafeInputEngine::interruption() const {
  std::lock_guard lock(mutex_);
  return interruption_;
}

}  // namespace lq
