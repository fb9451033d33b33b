#pragma once
// The protocol endpoint of one connection from the App. The transport moves bytes and time; the
// session does everything else: it feeds its own frame parser, accepts a single hello and
// negotiates capabilities, enforces the 5 s hello deadline and the heartbeat silence limit,
// turns each input command into calls of the shared safe input engine, answers pings,
// announces the helper's status record whenever it changes, records each command in the
// support record, and ends failed or disconnected with at most one disconnect frame.
//
// It returns every frame to send as a list of responses; it never writes, reads, logs or
// schedules anything and takes no locks of its own (the engine and the support record lock
// internally). REQUIRES: every call comes from the transport's one serial queue, never two at
// once, with `nowMicros` from the monotonic uptime clock.
//
// What a transport does: write each returned response's `encodedFrame`, in order, after all
// earlier ones; after each `receive` and `checkTimeout` read `state()`: `active` means input
// flows (the first `active` is the moment the session became active), `awaitingHello` keep
// reading, `failed` stop reading, write what was returned (it may end with a disconnect frame)
// and close, `disconnected` the App said goodbye: write what was returned and close. Call
// `streamClosed()` once when the connection ends for any reason, also after `failed`.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "diagnostics/SupportDiagnostics.h"
#include "input/MacInputSessionState.h"
#include "input/SafeInputEngine.h"
#include "platform/Bytes.h"
#include "platform/Clock.h"
#include "protocol/LumiquillFrameParser.h"
#include "protocol/LumiquillHelperInformation.h"
#include "protocol/LumiquillProtocolFrame.h"

namespace lq {

class MacInputSession final {
 public:
  using Responses = std::vector<MacInputSessionResponse>;
  using InputPermissionProvider = std::function<bool()>;

  // The most a session ever offers: bit 10 and bits 15 to 63 are never granted.
  static constexpr std::uint64_t capabilityMask = 0x7BFF;
  static constexpr std::uint64_t helloDeadlineMicros = 5'000'000;
  // The silence limit is three heartbeat intervals.
  static constexpr std::uint64_t heartbeatLimitMicrosPerMillisecond = 3'000;

  // `supportedCapabilities` is masked with 0x7BFF. `maximumPayload` is kept with the session;
  // parsing and negotiation always use the protocol's 4096. `helperInformation` is the status
  // record to announce (none: nothing is ever announced); `inputPermissionProvider` answers
  // whether input may be posted now (none: always). Commands are recorded in
  // `commandDiagnostics` (null: nowhere), dated by `clock`.
  MacInputSession(std::shared_ptr<SafeInputEngine> inputEngine, std::uint64_t startedAtMicros,
                  std::uint64_t supportedCapabilities, std::uint32_t maximumPayload,
                  std::optional<LumiquillHelperInformation> helperInformation,
                  InputPermissionProvider inputPermissionProvider, const Clock& clock = Clock::system(),
                  std::shared_ptr<SupportDiagnostics> commandDiagnostics = SupportDiagnostics::shared());
  MacInputSession(const MacInputSession&) = delete;
  MacInputSession& operator=(const MacInputSession&) = delete;

  // Checks the deadlines first, then, while awaiting the hello or active, parses `bytes` (any
  // length) and handles each accepted frame in stream order; the rest of a chunk is dropped
  // once the session has ended. Bytes are ignored once failed or disconnected.
  Responses receive(ByteView bytes, std::uint64_t nowMicros);
  // The deadlines (the parser's partial frame, the hello, the heartbeat) and, while active, a
  // changed status record. Transports call it on a steady tick.
  Responses checkTimeout(std::uint64_t nowMicros);
  // The connection is gone: releases input and ends `disconnected` (unless it already is).
  void streamClosed();

  const MacInputSessionState& state() const { return state_; }

  // For tests and diagnostics.
  std::uint64_t supportedCapabilities() const { return supportedCapabilities_; }
  std::uint32_t maximumPayload() const { return maximumPayload_; }
  std::uint64_t nextResponseSequence() const { return nextResponseSequence_; }
  std::int64_t scrollResidualX() const { return scrollResidualX_; }
  std::int64_t scrollResidualY() const { return scrollResidualY_; }
  bool hasScrollSeries() const { return scrollSeriesState_.has_value(); }
  bool hasSinkMomentum() const { return sinkMomentumState_ != SinkMomentumState::none; }
  const LumiquillFrameParser& parser() const { return parser_; }

 private:
  enum class ScrollSeriesKind : std::uint8_t { touch, momentum };
  struct ScrollSeriesState {
    ScrollSeriesKind kind;
    std::uint32_t gestureID;
  };
  enum class SinkMomentumState : std::uint8_t { none, pending, active };
  struct ScrollTransition;

  void checkTimeout(std::uint64_t nowMicros, Responses& out);
  bool acceptFrame(const LumiquillProtocolFrame& frame, std::uint64_t nowMicros, Responses& out);
  void process(const LumiquillProtocolFrame& frame, std::uint64_t nowMicros, Responses& out);
  void accept(const LumiquillHello& hello, const LumiquillProtocolFrame& frame, std::uint64_t nowMicros,
              Responses& out);
  void helperInformationUpdate(std::uint64_t sessionID, std::uint64_t nowMicros, Responses& out);

  void processActive(const LumiquillProtocolFrame& frame, const MacInputSessionNegotiation& negotiation,
                     std::uint64_t nowMicros, Responses& out);
  void processAction(const LumiquillAction& action, const LumiquillProtocolFrame& frame,
                     const MacInputSessionNegotiation& negotiation, std::uint64_t nowMicros, Responses& out);
  void processScroll(const LumiquillScrollDelta& scroll, const LumiquillProtocolFrame& frame,
                     const MacInputSessionNegotiation& negotiation, std::uint64_t nowMicros, Responses& out);
  void capabilityFailure(std::uint64_t capability, const LumiquillProtocolFrame& frame,
                         const MacInputSessionNegotiation& negotiation, std::uint64_t nowMicros, Responses& out);
  void unexpectedMessage(LumiquillMessageType type, const MacInputSessionNegotiation& negotiation,
                         std::uint64_t nowMicros, Responses& out);
  void refuse(MacInputSessionFailure failure, std::uint16_t disconnectReason, const LumiquillProtocolFrame& frame,
              const MacInputSessionNegotiation& negotiation, std::uint64_t nowMicros, Responses& out);
  void engineFailure(SafeInputEngineError error, const LumiquillProtocolFrame& frame,
                     const MacInputSessionNegotiation& negotiation, std::uint64_t nowMicros, Responses& out);
  SafeInputEngineResult applyButtonState(std::uint32_t buttonsDown, std::uint16_t clickCount);
  const ScrollTransition* validatesScrollTransition(const LumiquillScrollDelta& scroll) const;
  SafeInputEngineResult applyScroll(const LumiquillScrollDelta& scroll);

  // Ends the session with `failure`: releases input (through `interruption`, or `releaseAll`
  // when there is none), forgets the scroll state and, given a reason, sends disconnect(reason)
  // with `sessionID`.
  void fail(MacInputSessionFailure failure, std::optional<InputInterruptionReason> interruption,
            std::optional<std::uint16_t> disconnectReason, std::uint64_t sessionID, std::uint64_t nowMicros,
            Responses& out);
  void failParser(const LumiquillProtocolError& error, std::uint64_t nowMicros, Responses& out);
  void resetScrollState();
  // Stamps, encodes and adds one frame; false (nothing sent, sequence kept) when it does not encode.
  bool send(std::uint64_t sessionID, LumiquillProtocolMessage message, std::uint64_t nowMicros, Responses& out);

  void recordReceived(const LumiquillProtocolFrame& frame);
  void recordDropped(const LumiquillProtocolFrame& frame, SupportDiagnostics::CommandReason reason);

  std::shared_ptr<SupportDiagnostics> commandDiagnostics_;
  std::shared_ptr<SafeInputEngine> inputEngine_;
  std::uint64_t supportedCapabilities_;
  std::uint32_t maximumPayload_;
  LumiquillFrameParser parser_;
  std::uint64_t connectionStartedAtMicros_;
  std::optional<std::uint64_t> lastValidFrameAtMicros_;
  std::uint64_t nextResponseSequence_ = 1;
  std::int64_t scrollResidualX_ = 0;
  std::int64_t scrollResidualY_ = 0;
  std::optional<ScrollSeriesState> scrollSeriesState_;
  SinkMomentumState sinkMomentumState_ = SinkMomentumState::none;
  std::optional<LumiquillHelperInformation> helperInformation_;
  InputPermissionProvider inputPermissionProvider_;
  std::optional<LumiquillHelperInformation> lastAnnouncedHelperInformation_;
  MacInputSessionState state_ = MacInputSessionState::awaitingHello();
  const Clock& clock_;
};

}  // namespace lq
