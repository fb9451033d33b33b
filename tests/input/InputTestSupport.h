#pragma once
// Shared helpers of the engine, session and ownership tests: printers and short spellings of
// sink events.

#include <gtest/gtest.h>

#include <ostream>

#include "input/InputEventSink.h"
#include "input/MacInputSessionState.h"
#include "input/SafeInputEngine.h"
#include "input/testing/RecordingInputEventSink.h"

namespace lq {

inline void PrintTo(const InputSinkEvent& event, std::ostream* os) {
  std::visit(
      [os](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, InputSinkEvent::Pointer>)
          *os << "pointer(" << e.deltaX << ", " << e.deltaY
              << ", held left=" << e.heldButtons.contains(InputButton::left)
              << " right=" << e.heldButtons.contains(InputButton::right) << ")";
        else if constexpr (std::is_same_v<E, InputSinkEvent::Button>)
          *os << "button(" << rawValue(e.button) << (e.pressed ? ", down, " : ", up, ") << e.clickCount << ")";
        else if constexpr (std::is_same_v<E, InputSinkEvent::Scroll>)
          *os << "scroll(" << e.pixelDeltaX << ", " << e.pixelDeltaY << ", phase " << int(rawValue(e.phase))
              << ", momentum " << int(rawValue(e.momentumPhase)) << ")";
        else if constexpr (std::is_same_v<E, InputSinkEvent::SystemNavigation>)
          *os << "systemNavigation(" << int(e.action) << ")";
        else if constexpr (std::is_same_v<E, InputSinkEvent::TwoFingerAction>)
          *os << "twoFingerAction(" << int(e.action) << ")";
        else
          *os << "lookupAtPointer";
      },
      event.payload());
}

inline void PrintTo(const MacInputSessionState& state, std::ostream* os) {
  static constexpr const char* kNames[] = {"active", "failed", "awaitingHello", "disconnected"};
  *os << kNames[static_cast<int>(state.kind())];
  if (const auto* failure = state.failure()) *os << "(failure " << int(failure->kind()) << ")";
}

namespace testing_support {

using Phase = LumiquillScrollPhase;
using Momentum = LumiquillMomentumPhase;

inline InputSinkEvent press(InputButton b, std::uint16_t clicks = 1) { return InputSinkEvent::button(b, true, clicks); }
inline InputSinkEvent release(InputButton b, std::uint16_t clicks = 1) {
  return InputSinkEvent::button(b, false, clicks);
}
inline InputSinkEvent scrollEvent(std::int32_t x, std::int32_t y, Phase phase, Momentum momentum) {
  return InputSinkEvent::scroll(x, y, phase, momentum);
}
inline InputSinkEvent momentumEnd() { return scrollEvent(0, 0, Phase::none, Momentum::ended); }
inline InputSinkEvent scrollCancel() { return scrollEvent(0, 0, Phase::cancelled, Momentum::none); }

}  // namespace testing_support
}  // namespace lq
