#include "input/testing/RecordingInputEventSink.h"

namespace lq::testing {

InputEventSinkResult RecordingInputEventSink::send(const InputSinkEvent& event) {
  SendHook hook;
  FailureRule rule;
  {
    std::lock_guard lock(mutex_);
    hook = sendHook_;
    rule = failureRule_;
  }
  if (hook) hook(event);
  std::optional<InputEventSinkError> failure = rule ? rule(event) : std::nullopt;

  std::lock_guard lock(mutex_);
  ++attempts_;
  if (!failure && failNextCount_ > 0) {
    --failNextCount_;
    failure = failNextError_;
  }
  if (failure) return *failure;
  ++posted_;
  events_.push_back(event);
  follow(event);
  return {};
}

// A press holds its button until its release; a finger phase began or changed opens a gesture
// that ended or cancelled closes; momentum began or changed opens a series (the gesture it
// follows is over) that momentum ended or a cancel closes.
void RecordingInputEventSink::follow(const InputSinkEvent& event) {
  if (const auto* button = event.as<InputSinkEvent::Button>()) {
    if (button->pressed)
      pressed_.insert(button->button);
    else
      pressed_.erase(button->button);
    return;
  }
  const auto* scroll = event.as<InputSinkEvent::Scroll>();
  if (!scroll) return;
  using Phase = LumiquillScrollPhase;
  using Momentum = LumiquillMomentumPhase;
  if (scroll->phase == Phase::began || scroll->phase == Phase::changed) scrollOpen_ = true;
  if (scroll->phase == Phase::ended || scroll->phase == Phase::cancelled) scrollOpen_ = false;
  if (scroll->momentumPhase == Momentum::began || scroll->momentumPhase == Momentum::changed) {
    momentumOpen_ = true;
    scrollOpen_ = false;
  }
  if (scroll->momentumPhase == Momentum::ended || scroll->phase == Phase::cancelled) momentumOpen_ = false;
}

void RecordingInputEventSink::setFailureRule(FailureRule rule) {
  std::lock_guard lock(mutex_);
  failureRule_ = std::move(rule);
}

void RecordingInputEventSink::failNext(InputEventSinkError error, std::size_t count) {
  std::lock_guard lock(mutex_);
  failNextError_ = error;
  failNextCount_ = count;
}

void RecordingInputEventSink::setSendHook(SendHook hook) {
  std::lock_guard lock(mutex_);
  sendHook_ = std::move(hook);
}

std::vector<InputSinkEvent> RecordingInputEventSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::size_t RecordingInputEventSink::attemptCount() const {
  std::lock_guard lock(mutex_);
  return attempts_;
}

std::size_t RecordingInputEventSink::postedCount() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

void RecordingInputEventSink::clearEvents() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

void RecordingInputEventSink::reserve(std::size_t count) {
  std::lock_guard lock(mutex_);
  events_.reserve(count);
}

InputButtonSet RecordingInputEventSink::pressedButtons() const {
  std::lock_guard lock(mutex_);
  return pressed_;
}

bool RecordingInputEventSink::isScrollGestureOpen() const {
  std::lock_guard lock(mutex_);
  return scrollOpen_;
}

bool RecordingInputEventSink::isMomentumOpen() const {
  std::lock_guard lock(mutex_);
  return momentumOpen_;
}

}  // namespace lq::testing
