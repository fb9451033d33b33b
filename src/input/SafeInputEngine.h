#pragma once
// The one gate between the input sessions and the event sink. It remembers which buttons it
// pressed and whether a scroll gesture or a momentum series is open, refuses input while input
// is disabled, and on every interruption and every sink failure releases all of it, so the
// system is never left with a button down or a scroll open.
//
// Thread-safe: sessions call it from their transport queues, the application shell from the
// main thread. One non-recursive lock serialises every operation and is held across every call
// into the sink, so the events of one operation (a shortcut's key sequence, a release-all)
// never interleave with another caller's. The momentum diagnostic callback runs only after the
// lock is released (possibly on another caller's thread) and may call back into the engine.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "input/InputEventSink.h"
#include "input/InputResult.h"
#include "protocol/LumiquillProtocolMessage.h"
#include "protocol/SafeInputEngineError.h"

namespace lq {

// Why everything held is released.
enum class InputInterruptionReason : std::uint8_t {
  disconnected,                    // the peer disconnected or the stream closed; the shell quiesces
  timeout,                         // a handshake or heartbeat time-out
  invalidFrame,                    // a protocol or capability failure
  accessibilityPermissionLost,     // also disables input
  macSleep,                        // the system goes to sleep
  applicationTerminating,          // quit, or before a software update installs
  eventSinkFailure,                // the sink failed for a reason other than the permission
  runtimeInputVerificationFailed,  // the runtime input check failed; also disables input
};
std::string_view rawValue(InputInterruptionReason reason);

// Milestones of a momentum series, reported at most once each per series, in this order.
enum class SafeInputEngineMomentumDiagnosticEvent : std::uint8_t { beganPosted, changedPosted, endedPosted };
std::string_view rawValue(SafeInputEngineMomentumDiagnosticEvent event);

using SafeInputEngineResult = InputResult<SafeInputEngineError>;

class SafeInputEngine final {
 public:
  using MomentumDiagnostic = std::function<void(SafeInputEngineMomentumDiagnosticEvent)>;

  // The default diagnostic: one line "momentum_sink_posted event=<milestone>" on the momentum
  // logger.
  static MomentumDiagnostic logMomentumDiagnostic();

  SafeInputEngine(std::shared_ptr<InputEventSink> sink, bool inputEnabled,
                  MomentumDiagnostic momentumDiagnostic = logMomentumDiagnostic());
  SafeInputEngine(const SafeInputEngine&) = delete;
  SafeInputEngine& operator=(const SafeInputEngine&) = delete;

  // The shell's answer to a change of the post-event permission. False also releases
  // everything; true turns input on again and changes nothing else.
  void updateAccessibilityPermission(bool isTrusted);

  // Releases everything; `accessibilityPermissionLost` and `runtimeInputVerificationFailed`
  // also disable input until the permission is granted again.
  void handleInterruption(InputInterruptionReason reason);

  // The input operations. Each fails with `inputDisabled` while input is off (nothing posted,
  // nothing released). A sink failure releases everything and fails with `inputDisabled` when
  // the sink reported the permission as denied (input is then off), `sinkFailure` otherwise.

  // A relative move in points; (0, 0) posts nothing.
  SafeInputEngineResult movePointer(double deltaX, double deltaY);
  // A button that is already in the requested state posts nothing.
  SafeInputEngineResult setButton(InputButton button, bool pressed, std::uint16_t clickCount);
  // Whole pixels; zero deltas with both phases `none` post nothing.
  SafeInputEngineResult scroll(std::int32_t pixelDeltaX, std::int32_t pixelDeltaY, LumiquillScrollPhase phase,
                               LumiquillMomentumPhase momentumPhase);
  SafeInputEngineResult performLookupAtPointer();
  SafeInputEngineResult performSystemNavigation(LumiquillSystemNavigationAction action);
  SafeInputEngineResult performTwoFingerAction(LumiquillTwoFingerAction action);

  // Ends an open momentum series (or else cancels an open scroll gesture), then releases the
  // held buttons, left before right. Runs whether or not input is enabled and never fails; the
  // sink's errors for these events are ignored and never retried.
  void releaseAll();

  // Queries read under the lock; they post and deliver nothing.
  bool heldButtonsEmpty() const;
  bool isInputEnabled() const;
  InputButtonSet heldButtons() const;
  bool isScrollActive() const;
  bool isScrollMomentumActive() const;
  // The latest interruption or fail-closed reason; never cleared.
  std::optional<InputInterruptionReason> interruption() const;

 private:
  // At most a few milestones come of one operation; kept inline so input never allocates.
  class DiagnosticList;

  // Delivers milestones in arrival order outside the engine's lock; of two threads draining at
  // once, the second returns at once and the first delivers everything.
  class MomentumDiagnosticDeliveryGate {
   public:
    explicit MomentumDiagnosticDeliveryGate(MomentumDiagnostic deliver) : deliver_(std::move(deliver)) {}
    void append(const DiagnosticList& events);
    void drain();

   private:
    std::mutex mutex_;
    MomentumDiagnostic deliver_;
    std::deque<SafeInputEngineMomentumDiagnosticEvent> pending_;
    bool isDraining_ = false;
  };

  template <class Body>
  SafeInputEngineResult perform(Body&& body);
  // REQUIRES: mutex_ held.
  InputEventSinkResult sendLocked(const InputSinkEvent& event);
  void releaseAllLocked(DiagnosticList& diagnostics);
  SafeInputEngineError failClosedAfterSinkErrorLocked(InputEventSinkError error, DiagnosticList& diagnostics);
  SafeInputEngineResult performActionLocked(const InputSinkEvent& event, DiagnosticList& diagnostics);

  std::shared_ptr<InputEventSink> sink_;
  MomentumDiagnosticDeliveryGate momentumDiagnosticDelivery_;
  mutable std::mutex mutex_;
  InputButtonSet heldButtons_;
  bool scrollActive_ = false;
  bool scrollMomentumActive_ = false;
  bool momentumDiagnosticSeriesPosted_ = false;
  bool momentumDiagnosticFirstChangedPosted_ = false;
  bool inputEnabled_;
  std::optional<InputInterruptionReason> interruption_;
};

}  // namespace lq
