// Drives one input session after another over a real engine and a recording sink with a script
// of raw chunks, frames built from the input (split at random points), time steps, permission
// changes, sink failures, the shell's interruptions and closed streams. Checked throughout:
// every reply decodes to the frame it claims, replies are numbered 1, 2, 3, ... per session,
// a disconnect reply only ends a failed session and nothing follows it, and the engine's held
// buttons are the sink's. After a failure, a goodbye or `streamClosed()`: no button is held,
// no scroll gesture or momentum series is open, in the engine, the system (as the sink saw it)
// and the session.
//
// Input: a configuration byte, then operations (first byte modulo 8):
//   0 raw chunk: length (byte % 65), bytes
//   1 frames: count (1 + byte % 8), each a message kind and its values, then chunk cuts
//   2 long time step (u32 µs) and a deadline check     3 toggle the permission
//   4 refuse the next n events (byte: n % 4, bit 7 which error); releases are never refused
//   5 the shell: an interruption or a permission change  6 stream closed, next session
//   7 short time step (u16 × 10 µs) and a deadline check

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "FuzzCheck.h"
#include "input/MacInputSession.h"
#include "input/testing/RecordingInputEventSink.h"
#include "input/testing/SampleHelperInformation.h"
#include "platform/testing/VirtualTime.h"
#include "protocol/LumiquillProtocolCodec.h"
#include "protocol/LumiquillProtocolConstants.h"

namespace lq {
namespace {

constexpr std::uint64_t kSession = 0x5E55'1011'5E55'1011;

class Script {
 public:
  Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  std::uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() << 8 | u8()); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) << 16 | u16(); }
  ByteView bytes(std::size_t n) {
    n = std::min(n, size_ - std::min(at_, size_));
    ByteView view(data_ + at_, n);
    at_ += n;
    return view;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

bool isRelease(const InputSinkEvent& event) {
  if (const auto* b = event.as<InputSinkEvent::Button>()) return !b->pressed;
  if (const auto* s = event.as<InputSinkEvent::Scroll>())
    return s->phase == LumiquillScrollPhase::cancelled || s->momentumPhase == LumiquillMomentumPhase::ended;
  return false;
}

class Harness {
 public:
  explicit Harness(std::uint8_t config) {
    switch (config & 3) {
      case 0: offered_ = 0x7BFF; break;
      case 1: offered_ = 0x721F; break;
      case 2: offered_ = 0x1F; break;
      default: offered_ = 0x3; break;
    }
    if (config & 4) information_ = lq::testing::sampleHelperInformation();
    usesPermission_ = (config & 8) != 0;
    sink_->setFailureRule([this](const InputSinkEvent& event) -> std::optional<InputEventSinkError> {
      if (failures_ == 0 || isRelease(event)) return std::nullopt;
      --failures_;
      return failureError_;
    });
    startSession();
  }

  void run(Script& script) {
    while (!script.done()) {
      switch (script.u8() % 8) {
        case 0: deliver(script.bytes(script.u8() % 65)); break;
        case 1: frames(script); break;
        case 2: advance(script.u32()); break;
        case 3: permission_ = !permission_; break;
        case 4: {
          std::uint8_t b = script.u8();
          failures_ = b % 4;
          failureError_ = (b & 0x80) ? InputEventSinkError::accessibilityPermissionDenied
                                     : InputEventSinkError::eventCreationFailed;
          break;
        }
        case 5: shell(script.u8()); break;
        case 6: closeAndRestart(); break;
        case 7: advance(std::uint32_t{script.u16()} * 10); break;
      }
      checkEngineFollowsSink();
    }
    closeAndRestart();
  }

 private:
  void startSession() {
    session_ = std::make_unique<MacInputSession>(
        engine_, now_, offered_, 4096, information_,
        usesPermission_ ? MacInputSession::InputPermissionProvider([this] { return permission_; }) : nullptr, clock_,
        diagnostics_);
    expectedSequence_ = 1;
    sawDisconnect_ = false;
    appSequence_ = 1;
    appButtons_ = 0;
  }

  void closeAndRestart() {
    session_->streamClosed();
    LQ_FUZZ_REQUIRE(session_->state().kind() == MacInputSessionState::Kind::disconnected);
    checkNothingHeld();
    startSession();
  }

  void deliver(ByteView bytes) { check(session_->receive(bytes, now_)); }

  void advance(std::uint32_t micros) {
    now_ += micros;
    clock_.advance(std::chrono::microseconds(micros));
    check(session_->checkTimeout(now_));
  }

  void shell(std::uint8_t b) {
    b %= 10;
    if (b < 8)
      engine_->handleInterruption(static_cast<InputInterruptionReason>(b));
    else
      engine_->updateAccessibilityPermission(b == 8);
  }

  // Builds frames of the App's stream from the script (the codec refuses what breaks its value
  // rules; those are skipped), then delivers them in pieces.
  void frames(Script& script) {
    Bytes stream;
    const int count = 1 + script.u8() % 8;
    for (int i = 0; i < count; ++i) {
      std::uint8_t control = script.u8();
      std::uint64_t sequence = appSequence_;
      if ((control & 0xF0) == 0xF0) sequence += (control & 1) ? 1 : -1;  // a gap or a duplicate
      std::uint64_t sessionID = (control & 0xF8) == 0xE8 ? kSession + 1 : kSession;
      auto encoded = LumiquillProtocolCodec::encode({sessionID, sequence, now_, message(script)});
      if (!encoded) continue;
      stream.insert(stream.end(), encoded->begin(), encoded->end());
      if (sequence == appSequence_) ++appSequence_;
    }
    ByteView rest(stream);
    while (!rest.empty()) {
      std::size_t cut = std::min<std::size_t>(rest.size(), 1 + script.u8() * 4u);
      deliver(rest.first(cut));
      rest = rest.subspan(cut);
      now_ += script.u8();
    }
  }

  LumiquillProtocolMessage message(Script& script) {
    using Phase = LumiquillScrollPhase;
    using Momentum = LumiquillMomentumPhase;
    switch (script.u8() % 11) {
      case 0:
        return LumiquillHello{script.u16() | std::uint64_t{3}, 256u + script.u16() % 3841u,
                              250u + script.u16() % 4751u};
      case 1:
        return LumiquillPointerDelta{static_cast<std::int16_t>(script.u16()), static_cast<std::int16_t>(script.u16())};
      case 2: {
        std::uint32_t down = script.u8() % 32;
        if ((script.u8() & 7) != 0) down &= 3;
        LumiquillButtonState state{down, appButtons_ ^ down, static_cast<std::uint16_t>(1 + script.u8() % 3)};
        appButtons_ = down;
        return state;
      }
      case 3: {
        std::uint8_t b = script.u8();
        Phase phase = static_cast<Phase>((b & 0x7F) % 5);
        Momentum momentum = static_cast<Momentum>((b & 0x7F) / 5 % 4);
        bool zero = (b & 0x80) != 0;
        std::int32_t x = zero ? 0 : static_cast<std::int16_t>(script.u16());
        std::int32_t y = zero ? 0 : static_cast<std::int16_t>(script.u16());
        return LumiquillScrollDelta{x, y, phase, momentum, 0, 1u + script.u8() % 3};
      }
      case 4: {
        std::uint8_t b = script.u8();
        auto phase = static_cast<LumiquillActionPhase>(b % 5);
        std::int32_t value =
            phase == LumiquillActionPhase::triggered ? LumiquillProtocolConstants::triggeredActionValue : 0;
        return LumiquillAction{static_cast<std::uint16_t>(1 + script.u8() % 16), phase, value};
      }
      case 5: return LumiquillPing{script.u16()};
      case 6: return LumiquillReleaseAll{};
      case 7: appButtons_ = 0; return LumiquillDisconnect{static_cast<std::uint16_t>(script.u8() % 7), 0};
      case 8:
        return LumiquillUnknownOptional{script.u8() & 1 ? std::uint16_t{0x0300} : std::uint16_t{0x7777},
                                        Bytes(script.u8() % 8, 0x7B)};
      case 9: return LumiquillPong{script.u16(), 1, 2};
      default: return LumiquillHelloAcknowledgement{0, 1, 0, 0x1F, 4096, 1000};
    }
  }

  void check(const MacInputSession::Responses& responses) {
    const auto kind = session_->state().kind();
    for (const auto& response : responses) {
      LQ_FUZZ_REQUIRE(!sawDisconnect_);
      auto decoded =
          LumiquillProtocolCodec::decode(response.encodedFrame, LumiquillProtocolConstants::maximumPayloadLength);
      LQ_FUZZ_REQUIRE(decoded.ok() && *decoded == response.frame);
      LQ_FUZZ_REQUIRE(response.frame.sequence == expectedSequence_);
      ++expectedSequence_;
      if (std::holds_alternative<LumiquillDisconnect>(response.frame.message)) {
        sawDisconnect_ = true;
        LQ_FUZZ_REQUIRE(kind == MacInputSessionState::Kind::failed);
      }
    }
    if (kind == MacInputSessionState::Kind::failed || kind == MacInputSessionState::Kind::disconnected) {
      checkNothingHeld();
      closeAndRestart();  // what a transport does: it closes the stream
    }
  }

  void checkNothingHeld() const {
    LQ_FUZZ_REQUIRE(engine_->heldButtonsEmpty());
    LQ_FUZZ_REQUIRE(!engine_->isScrollActive());
    LQ_FUZZ_REQUIRE(!engine_->isScrollMomentumActive());
    LQ_FUZZ_REQUIRE(sink_->isQuiescent());
    LQ_FUZZ_REQUIRE(!session_->hasScrollSeries());
    LQ_FUZZ_REQUIRE(!session_->hasSinkMomentum());
    LQ_FUZZ_REQUIRE(session_->scrollResidualX() == 0 && session_->scrollResidualY() == 0);
  }

  void checkEngineFollowsSink() const { LQ_FUZZ_REQUIRE(engine_->heldButtons() == sink_->pressedButtons()); }

  std::shared_ptr<testing::RecordingInputEventSink> sink_ = std::make_shared<testing::RecordingInputEventSink>();
  std::shared_ptr<SafeInputEngine> engine_ = std::make_shared<SafeInputEngine>(sink_, true, nullptr);
  testing::VirtualClock clock_;
  std::shared_ptr<SupportDiagnostics> diagnostics_ = std::make_shared<SupportDiagnostics>();
  std::uint64_t now_ = 1'000'000;
  std::uint64_t offered_ = 0x7BFF;
  std::optional<LumiquillHelperInformation> information_;
  bool usesPermission_ = false;
  bool permission_ = true;
  std::size_t failures_ = 0;
  InputEventSinkError failureError_ = InputEventSinkError::eventCreationFailed;
  std::unique_ptr<MacInputSession> session_;
  std::uint64_t expectedSequence_ = 1;
  bool sawDisconnect_ = false;
  std::uint64_t appSequence_ = 1;
  std::uint32_t appButtons_ = 0;
};

}  // namespace
}  // namespace lq

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lq::Script script(data, size);
  lq::Harness harness(script.u8());
  harness.run(script);
  return 0;
}
