#pragma once
// A test double of the event sink: it keeps every event the engine posts, can refuse chosen
// events with a chosen error, and follows what the posted events leave open on the system
// (buttons down, a finger scroll gesture, a momentum series), so tests and fuzz targets can
// check that nothing stays held.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "input/InputEventSink.h"

namespace lq::testing {

class RecordingInputEventSink final : public InputEventSink {
 public:
  // Decides the fate of one event: an error refuses it (it is not recorded as posted).
  using FailureRule = std::function<std::optional<InputEventSinkError>(const InputSinkEvent&)>;
  // Runs at the start of every send, before the event is judged; for tests that need to see
  // what happens while a send is in progress.
  using SendHook = std::function<void(const InputSinkEvent&)>;

  InputEventSinkResult send(const InputSinkEvent& event) override;

  void setFailureRule(FailureRule rule);
  // Refuses the next `count` events with `error`, then posts again.
  void failNext(InputEventSinkError error, std::size_t count = 1);
  void setSendHook(SendHook hook);

  // Posted events, oldest first.
  std::vector<InputSinkEvent> events() const;
  // Every event the engine tried, posted or refused.
  std::size_t attemptCount() const;
  std::size_t postedCount() const;
  // Forgets the recorded events (keeping their storage) but not the system state.
  void clearEvents();
  // Makes room for `count` events so recording does not allocate (benchmarks).
  void reserve(std::size_t count);

  // What the posted events have left open.
  InputButtonSet pressedButtons() const;
  bool isScrollGestureOpen() const;
  bool isMomentumOpen() const;
  bool isQuiescent() const { return pressedButtons().empty() && !isScrollGestureOpen() && !isMomentumOpen(); }

 private:
  void follow(const InputSinkEvent& event);

  mutable std::mutex mutex_;
  FailureRule failureRule_;
  SendHook sendHook_;
  std::optional<InputEventSinkError> failNextError_;
  std::size_t failNextCount_ = 0;
  std::vector<InputSinkEvent> events_;
  std::size_t attempts_ = 0;
  std::size_t posted_ = 0;
  InputButtonSet pressed_;
  bool scrollOpen_ = false;
  bool momentumOpen_ = false;
};

}  // namespace lq::testing
