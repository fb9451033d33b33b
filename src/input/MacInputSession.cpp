#include "input/MacInputSession.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <variant>

#include "platform/Generation.h"
#include "protocol/LumiquillProtocolCodec.h"
#include "protocol/LumiquillProtocolConstants.h"

namespace lq {

namespace {

namespace Capability = LumiquillCapability;
namespace DisconnectReason = LumiquillDisconnectReason;
using Phase = LumiquillScrollPhase;
using Momentum = LumiquillMomentumPhase;
using Reason = SupportDiagnostics::CommandReason;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// What each message needs of an active session, in the message variant's order: the capability
// bit it requires, and whether it is an input command that the permission gate holds back.
struct MessageRule {
  std::uint64_t capability;
  bool isInputCommand;
};
constexpr std::array<MessageRule, std::variant_size_v<LumiquillProtocolMessage>> kMessageRules{{
    {0, false},                     // hello
    {0, false},                     // hello acknowledgement
    {Capability::pointer, true},    // pointer delta
    {Capability::buttons, true},    // button state
    {Capability::scrolling, true},  // scroll delta
    {Capability::actions, true},    // action
    {0, false},                     // ping
    {0, false},                     // pong
    {0, false},                     // disconnect
    {0, false},                     // unknown optional
    {0, false},                     // release all
}};

// What each action slot needs beyond the actions bit: its family's bit and, for a system
// navigation, its own bit, which counts only when the session negotiated any per-navigation
// bit. Slots outside the table are invalid.
struct ActionSlotRule {
  std::uint64_t capability;
  std::uint64_t singleNavigation;
};
constexpr std::array<ActionSlotRule, 14> kActionSlotRules{{
    {0, 0},  // slot 0: invalid, never looked up
    {0, 0},  // look up
    {Capability::systemNavigation, Capability::navigationSwipeUp},
    {Capability::systemNavigation, Capability::navigationSwipeDown},
    {Capability::systemNavigation, Capability::navigationSwipeHorizontal},  // swipe right
    {Capability::systemNavigation, Capability::navigationSwipeHorizontal},  // swipe left
    {Capability::systemNavigation, Capability::navigationPinchIn},
    {Capability::systemNavigation, Capability::navigationPinchOut},
    {Capability::zoom, 0},     // zoom in
    {Capability::zoom, 0},     // zoom out
    {Capability::rotate, 0},   // rotate counterclockwise
    {Capability::rotate, 0},   // rotate clockwise
    {Capability::history, 0},  // history back
    {Capability::history, 0},  // history forward
}};

constexpr std::int64_t kSubpixelsPerPixel = 256;

// Adds a delta in 1/256 pixel to an axis's remainder and takes out the whole pixels (truncated
// toward zero); the remainder keeps the sign of the sum and stays below one pixel.
std::int32_t accumulate(std::int64_t& residual, std::int32_t delta) {
  const std::int64_t sum = residual + delta;
  const std::int64_t pixels = sum / kSubpixelsPerPixel;
  residual = sum - kSubpixelsPerPixel * pixels;
  return static_cast<std::int32_t>(pixels);
}

bool isZero(const LumiquillScrollDelta& scroll) { return scroll.deltaX == 0 && scroll.deltaY == 0; }

}  // namespace

// One row of the scroll transition table: the series it applies to (absent, or an open touch or
// momentum series of the same gesture), the phases and whether the deltas are zero, and what
// the series becomes once the scroll was applied.
struct MacInputSession::ScrollTransition {
  enum class Series : std::uint8_t { absent, touch, momentum };
  enum class After : std::uint8_t { touch, momentum, unchanged, absent };
  Series before;
  Phase phase;
  Momentum momentum;
  bool zeroDeltas;
  After after;
};

MacInputSession::MacInputSession(std::shared_ptr<SafeInputEngine> inputEngine, std::uint64_t startedAtMicros,
                                 std::uint64_t supportedCapabilities, std::uint32_t maximumPayload,
                                 std::optional<LumiquillHelperInformation> helperInformation,
                                 InputPermissionProvider inputPermissionProvider, const Clock& clock,
                                 std::shared_ptr<SupportDiagnostics> commandDiagnostics)
    : commandDiagnostics_(std::move(commandDiagnostics)),
      inputEngine_(std::move(inputEngine)),
      supportedCapabilities_(supportedCapabilities & capabilityMask),
      maximumPayload_(maximumPayload),
      parser_(LumiquillProtocolConstants::maximumPayloadLength),
      connectionStartedAtMicros_(startedAtMicros),
      helperInformation_(std::move(helperInformation)),
      inputPermissionProvider_(std::move(inputPermissionProvider)),
      clock_(clock) {}

// MARK: - Receiving and deadlines

MacInputSession::Responses MacInputSession::receive(ByteView bytes, std::uint64_t nowMicros) {
  Responses out;
  // An expired deadline ends the session before the new bytes are looked at.
  checkTimeout(nowMicros, out);
  const auto kind = state_.kind();
  if (kind != MacInputSessionState::Kind::awaitingHello && kind != MacInputSessionState::Kind::active) return out;

  auto appended = parser_.append(
      bytes, nowMicros, [&](const LumiquillProtocolFrame& frame) { return acceptFrame(frame, nowMicros, out); });
  // A frame that ended the session stops the parser without an error, so an error always finds
  // the session still awaiting its hello or active (possibly through a hello earlier in this
  // chunk).
  if (!appended.ok()) failParser(appended.error(), nowMicros, out);
  return out;
}

MacInputSession::Responses MacInputSession::checkTimeout(std::uint64_t nowMicros) {
  Responses out;
  checkTimeout(nowMicros, out);
  return out;
}

void MacInputSession::checkTimeout(std::uint64_t nowMicros, Responses& out) {
  const auto kind = state_.kind();
  if (kind != MacInputSessionState::Kind::awaitingHello && kind != MacInputSessionState::Kind::active) return;

  if (auto checked = parser_.checkTimeout(nowMicros); !checked.ok()) {
    failParser(checked.error(), nowMicros, out);
    return;
  }
  if (kind == MacInputSessionState::Kind::awaitingHello) {
    if (nowMicros >= connectionStartedAtMicros_ && nowMicros - connectionStartedAtMicros_ >= helloDeadlineMicros)
      fail(MacInputSessionFailure::handshakeTimeout(), InputInterruptionReason::timeout, std::nullopt, 0, nowMicros,
           out);
    return;
  }
  const MacInputSessionNegotiation negotiation = *state_.negotiation();
  const std::uint64_t last = lastValidFrameAtMicros_.value_or(nowMicros);
  const std::uint64_t limit = std::uint64_t{negotiation.heartbeatMilliseconds} * heartbeatLimitMicrosPerMillisecond;
  // A time before the last valid frame never times out.
  if (nowMicros >= last && nowMicros - last >= limit) {
    fail(MacInputSessionFailure::heartbeatTimeout(), InputInterruptionReason::timeout,
         DisconnectReason::heartbeatTimeout, negotiation.sessionID, nowMicros, out);
    return;
  }
  helperInformationUpdate(negotiation.sessionID, nowMicros, out);
}

bool MacInputSession::acceptFrame(const LumiquillProtocolFrame& frame, std::uint64_t nowMicros, Responses& out) {
  recordReceived(frame);
  process(frame, nowMicros, out);
  const auto kind = state_.kind();
  return kind == MacInputSessionState::Kind::awaitingHello || kind == MacInputSessionState::Kind::active;
}

void MacInputSession::process(const LumiquillProtocolFrame& frame, std::uint64_t nowMicros, Responses& out) {
  switch (state_.kind()) {
    case MacInputSessionState::Kind::failed:
    case MacInputSessionState::Kind::disconnected: return;
    case MacInputSessionState::Kind::awaitingHello:
      if (const auto* hello = std::get_if<LumiquillHello>(&frame.message)) {
        accept(*hello, frame, nowMicros, out);
      } else {
        fail(MacInputSessionFailure::firstFrameMustBeHello(), InputInterruptionReason::invalidFrame,
             DisconnectReason::protocolViolation, frame.sessionID, nowMicros, out);
      }
      return;
    case MacInputSessionState::Kind::active: {
      lastValidFrameAtMicros_ = nowMicros;
      // The parser has locked the connection to the hello's session, so the frame is ours.
      const MacInputSessionNegotiation negotiation = *state_.negotiation();
      processActive(frame, negotiation, nowMicros, out);
      return;
    }
  }
}

void MacInputSession::accept(const LumiquillHello& hello, const LumiquillProtocolFrame& frame, std::uint64_t nowMicros,
                             Responses& out) {
  std::uint64_t capabilities = hello.capabilities & supportedCapabilities_;
  // Single navigations mean nothing without actions and system navigation.
  if ((capabilities & Capability::actions) == 0 || (capabilities & Capability::systemNavigation) == 0)
    capabilities &= ~Capability::singleNavigations;
  if ((capabilities & Capability::required) != Capability::required) {
    fail(MacInputSessionFailure::capabilityNotNegotiated(Capability::required), InputInterruptionReason::invalidFrame,
         DisconnectReason::refused, frame.sessionID, nowMicros, out);
    return;
  }
  // The negotiated payload limit is only announced: received frames stay held to 4096 bytes.
  const MacInputSessionNegotiation negotiation{
      frame.sessionID, capabilities,
      std::min(hello.maximumPayload, LumiquillProtocolConstants::maximumNegotiatedPayload),
      hello.heartbeatMilliseconds};
  state_ = MacInputSessionState::active(negotiation);
  lastValidFrameAtMicros_ = nowMicros;
  send(negotiation.sessionID,
       LumiquillHelloAcknowledgement{0, LumiquillProtocolConstants::majorVersion,
                                     LumiquillProtocolConstants::minorVersion, negotiation.capabilities,
                                     negotiation.maximumPayload, negotiation.heartbeatMilliseconds},
       nowMicros, out);
  // The first status record follows the acknowledgement directly.
  helperInformationUpdate(negotiation.sessionID, nowMicros, out);
}

void MacInputSession::helperInformationUpdate(std::uint64_t sessionID, std::uint64_t nowMicros, Responses& out) {
  if (!helperInformation_) return;
  std::optional<bool> granted = helperInformation_->inputPermissionGranted;
  if (inputPermissionProvider_) granted = inputPermissionProvider_();
  // Only the permission field of the announced copy can differ from the given record.
  if (lastAnnouncedHelperInformation_ && lastAnnouncedHelperInformation_->inputPermissionGranted == granted) return;

  LumiquillHelperInformation record = *helperInformation_;
  record.inputPermissionGranted = granted;
  auto json = record.encoded();
  if (!json) return;  // invalid or too long: never sent, never an error
  if (send(sessionID,
           LumiquillUnknownOptional{LumiquillProtocolConstants::helperInformationMessageType, std::move(*json)},
           nowMicros, out))
    lastAnnouncedHelperInformation_ = std::move(record);
}

void MacInputSession::streamClosed() {
  if (state_.kind() == MacInputSessionState::Kind::disconnected) return;
  inputEngine_->handleInterruption(InputInterruptionReason::disconnected);
  resetScrollState();
  state_ = MacInputSessionState::disconnected();
}

// MARK: - Dispatch of an active session

void MacInputSession::processActive(const LumiquillProtocolFrame& frame, const MacInputSessionNegotiation& negotiation,
                                    std::uint64_t nowMicros, Responses& out) {
  const MessageRule& rule = kMessageRules[frame.message.index()];
  if (rule.isInputCommand && inputPermissionProvider_ && !inputPermissionProvider_()) {
    // Not carried out; the status record now says the permission is missing.
    helperInformationUpdate(negotiation.sessionID, nowMicros, out);
    recordDropped(frame, Reason::permissionDenied);
    return;
  }
  if ((negotiation.capabilities & rule.capability) != rule.capability) {
    capabilityFailure(rule.capability, frame, negotiation, nowMicros, out);
    return;
  }

  std::visit(
      Overloaded{
          [&](const LumiquillHello&) { unexpectedMessage(LumiquillMessageType::hello, negotiation, nowMicros, out); },
          [&](const LumiquillHelloAcknowledgement&) {
            unexpectedMessage(LumiquillMessageType::helloAck, negotiation, nowMicros, out);
          },
          [&](const LumiquillPong&) { unexpectedMessage(LumiquillMessageType::pong, negotiation, nowMicros, out); },
          [&](const LumiquillPointerDelta& pointer) {
            auto moved = inputEngine_->movePointer(static_cast<double>(pointer.deltaX) / kSubpixelsPerPixel,
                                                   static_cast<double>(pointer.deltaY) / kSubpixelsPerPixel);
            if (!moved) engineFailure(moved.error(), frame, negotiation, nowMicros, out);
          },
          [&](const LumiquillButtonState& buttons) {
            constexpr std::uint32_t kLeftAndRight = 0x3;
            if (const std::uint32_t other = (buttons.buttonsDown | buttons.changedButtons) & ~kLeftAndRight) {
              refuse(MacInputSessionFailure::unsupportedButtonMask(other), DisconnectReason::refused, frame,
                     negotiation, nowMicros, out);
              return;
            }
            auto applied = applyButtonState(buttons.buttonsDown, buttons.clickCount);
            if (!applied) engineFailure(applied.error(), frame, negotiation, nowMicros, out);
          },
          [&](const LumiquillScrollDelta& scroll) { processScroll(scroll, frame, negotiation, nowMicros, out); },
          [&](const LumiquillAction& action) { processAction(action, frame, negotiation, nowMicros, out); },
          [&](const LumiquillPing& ping) {
            send(negotiation.sessionID, LumiquillPong{ping.nonce, frame.timestampMicros, nowMicros}, nowMicros, out);
          },
          [&](const LumiquillDisconnect&) {
            inputEngine_->handleInterruption(InputInterruptionReason::disconnected);
            resetScrollState();
            state_ = MacInputSessionState::disconnected();
          },
          [&](const LumiquillUnknownOptional&) {},
          [&](const LumiquillReleaseAll&) {
            inputEngine_->releaseAll();
            resetScrollState();
          },
      },
      frame.message);
}

void MacInputSession::processAction(const LumiquillAction& action, const LumiquillProtocolFrame& frame,
                                    const MacInputSessionNegotiation& negotiation, std::uint64_t nowMicros,
                                    Responses& out) {
  // An action is a single trigger, never in the middle of a press, a scroll or its momentum.
  if (action.phase != LumiquillActionPhase::triggered || !inputEngine_->heldButtonsEmpty() || scrollSeriesState_ ||
      sinkMomentumState_ != SinkMomentumState::none || action.slot == 0 || action.slot >= kActionSlotRules.size()) {
    refuse(MacInputSessionFailure::invalidAction(), DisconnectReason::refused, frame, negotiation, nowMicros, out);
    return;
  }
  const ActionSlotRule& rule = kActionSlotRules[action.slot];
  if ((negotiation.capabilities & rule.capability) != rule.capability) {
    capabilityFailure(rule.capability, frame, negotiation, nowMicros, out);
    return;
  }
  // Without any per-navigation bit negotiated, every navigation is allowed.
  if (rule.singleNavigation != 0 && (negotiation.capabilities & Capability::singleNavigations) != 0 &&
      (negotiation.capabilities & rule.singleNavigation) == 0) {
    capabilityFailure(rule.singleNavigation, frame, negotiation, nowMicros, out);
    return;
  }

  SafeInputEngineResult performed;
  if (action.slot == LumiquillActionSlot::lookUp)
    performed = inputEngine_->performLookupAtPointer();
  else if (auto navigation = systemNavigationAction(action.slot))
    performed = inputEngine_->performSystemNavigation(*navigation);
  else if (auto twoFinger = twoFingerAction(action.slot))
    performed = inputEngine_->performTwoFingerAction(*twoFinger);
  if (!performed) engineFailure(performed.error(), frame, negotiation, nowMicros, out);
}

void MacInputSession::processScroll(const LumiquillScrollDelta& scroll, const LumiquillProtocolFrame& frame,
                                    const MacInputSessionNegotiation& negotiation, std::uint64_t nowMicros,
                                    Responses& out) {
  const ScrollTransition* transition = validatesScrollTransition(scroll);
  if (!transition) {
    refuse(MacInputSessionFailure::invalidScrollSequence(), DisconnectReason::protocolViolation, frame, negotiation,
           nowMicros, out);
    return;
  }
  if (auto applied = applyScroll(scroll); !applied) {
    engineFailure(applied.error(), frame, negotiation, nowMicros, out);
    return;
  }
  switch (transition->after) {
    case ScrollTransition::After::touch: scrollSeriesState_ = {ScrollSeriesKind::touch, scroll.gestureID}; break;
    case ScrollTransition::After::momentum: scrollSeriesState_ = {ScrollSeriesKind::momentum, scroll.gestureID}; break;
    case ScrollTransition::After::unchanged: break;
    case ScrollTransition::After::absent: scrollSeriesState_.reset(); break;
  }
}

SafeInputEngineResult MacInputSession::applyButtonState(std::uint32_t buttonsDown, std::uint16_t clickCount) {
  // The engine ignores a button already in the requested state.
  if (auto left = inputEngine_->setButton(InputButton::left, (buttonsDown & 0x1) != 0, clickCount); !left) return left;
  return inputEngine_->setButton(InputButton::right, (buttonsDown & 0x2) != 0, clickCount);
}

const MacInputSession::ScrollTransition* MacInputSession::validatesScrollTransition(
    const LumiquillScrollDelta& scroll) const {
  using Series = ScrollTransition::Series;
  using After = ScrollTransition::After;
  // The only well-formed scroll messages, by the series open before them.
  static constexpr std::array<ScrollTransition, 8> kTransitions{{
      {Series::absent, Phase::began, Momentum::none, true, After::touch},
      {Series::touch, Phase::changed, Momentum::none, false, After::unchanged},
      {Series::touch, Phase::ended, Momentum::none, true, After::absent},
      {Series::touch, Phase::ended, Momentum::began, true, After::momentum},
      {Series::touch, Phase::cancelled, Momentum::none, true, After::absent},
      {Series::momentum, Phase::none, Momentum::changed, false, After::unchanged},
      {Series::momentum, Phase::none, Momentum::ended, true, After::absent},
      {Series::momentum, Phase::cancelled, Momentum::none, true, After::absent},
  }};

  Series series = Series::absent;
  if (scrollSeriesState_) {
    if (scrollSeriesState_->gestureID != scroll.gestureID) return nullptr;  // another gesture
    series = scrollSeriesState_->kind == ScrollSeriesKind::touch ? Series::touch : Series::momentum;
  }
  for (const ScrollTransition& row : kTransitions)
    if (row.before == series && row.phase == scroll.phase && row.momentum == scroll.momentumPhase &&
        row.zeroDeltas == isZero(scroll))
      return &row;
  return nullptr;
}

// Turns the App's scroll phases into what the engine sees: a momentum series begins only with
// its first whole pixel, momentum that produced no pixel never reaches the engine, and a cancel
// during momentum ends the momentum instead of cancelling a finger gesture that already ended.
SafeInputEngineResult MacInputSession::applyScroll(const LumiquillScrollDelta& scroll) {
  SafeInputEngine& engine = *inputEngine_;
  auto resetAfter = [&](SafeInputEngineResult result) {
    if (result) {
      scrollResidualX_ = scrollResidualY_ = 0;
      sinkMomentumState_ = SinkMomentumState::none;
    }
    return result;
  };

  if (scroll.phase == Phase::began) {  // began, none
    scrollResidualX_ = scrollResidualY_ = 0;
    sinkMomentumState_ = SinkMomentumState::none;
    return engine.scroll(0, 0, Phase::began, Momentum::none);
  }
  if (scroll.phase == Phase::changed) {  // changed, none
    const std::int32_t x = accumulate(scrollResidualX_, scroll.deltaX);
    const std::int32_t y = accumulate(scrollResidualY_, scroll.deltaY);
    return engine.scroll(x, y, Phase::changed, Momentum::none);
  }
  if (scroll.phase == Phase::ended && scroll.momentumPhase == Momentum::none) {
    const std::int32_t x = accumulate(scrollResidualX_, scroll.deltaX);
    const std::int32_t y = accumulate(scrollResidualY_, scroll.deltaY);
    return resetAfter(engine.scroll(x, y, Phase::ended, Momentum::none));
  }
  if (scroll.phase == Phase::ended) {  // ended, momentum began: the remainders carry into momentum
    auto result = engine.scroll(0, 0, Phase::ended, Momentum::none);
    if (result) sinkMomentumState_ = SinkMomentumState::pending;
    return result;
  }
  if (scroll.momentumPhase == Momentum::changed) {  // none, changed
    const std::int32_t x = accumulate(scrollResidualX_, scroll.deltaX);
    const std::int32_t y = accumulate(scrollResidualY_, scroll.deltaY);
    if (sinkMomentumState_ != SinkMomentumState::pending) return engine.scroll(x, y, Phase::none, Momentum::changed);
    if (x == 0 && y == 0) return {};
    auto result = engine.scroll(x, y, Phase::none, Momentum::began);
    if (result) sinkMomentumState_ = SinkMomentumState::active;
    return result;
  }
  const SinkMomentumState momentum = sinkMomentumState_;
  scrollResidualX_ = scrollResidualY_ = 0;
  sinkMomentumState_ = SinkMomentumState::none;
  if (scroll.momentumPhase == Momentum::ended) {  // none, ended
    if (momentum == SinkMomentumState::active) return engine.scroll(0, 0, Phase::none, Momentum::ended);
    return {};
  }
  // cancelled, none
  switch (momentum) {
    case SinkMomentumState::pending: return {};
    case SinkMomentumState::active: return engine.scroll(0, 0, Phase::none, Momentum::ended);
    case SinkMomentumState::none: return engine.scroll(0, 0, Phase::cancelled, Momentum::none);
  }
  return {};
}

// MARK: - Ending the session

void MacInputSession::capabilityFailure(std::uint64_t capability, const LumiquillProtocolFrame& frame,
                                        const MacInputSessionNegotiation& negotiation, std::uint64_t nowMicros,
                                        Responses& out) {
  refuse(MacInputSessionFailure::capabilityNotNegotiated(capability), DisconnectReason::refused, frame, negotiation,
         nowMicros, out);
}

void MacInputSession::unexpectedMessage(LumiquillMessageType type, const MacInputSessionNegotiation& negotiation,
                                        std::uint64_t nowMicros, Responses& out) {
  fail(MacInputSessionFailure::unexpectedControllerMessage(type), InputInterruptionReason::invalidFrame,
       DisconnectReason::protocolViolation, negotiation.sessionID, nowMicros, out);
}

void MacInputSession::refuse(MacInputSessionFailure failure, std::uint16_t disconnectReason,
                             const LumiquillProtocolFrame& frame, const MacInputSessionNegotiation& negotiation,
                             std::uint64_t nowMicros, Responses& out) {
  fail(std::move(failure), InputInterruptionReason::invalidFrame, disconnectReason, negotiation.sessionID, nowMicros,
       out);
  recordDropped(frame, Reason::protocolRejected);
}

void MacInputSession::engineFailure(SafeInputEngineError error, const LumiquillProtocolFrame& frame,
                                    const MacInputSessionNegotiation& negotiation, std::uint64_t nowMicros,
                                    Responses& out) {
  const bool disabled = error == SafeInputEngineError::inputDisabled;
  fail(MacInputSessionFailure::inputEngine(error), std::nullopt,
       disabled ? DisconnectReason::inputDisabled : DisconnectReason::protocolViolation, negotiation.sessionID,
       nowMicros, out);
  recordDropped(frame, disabled ? Reason::permissionDenied : Reason::inputFailure);
}

void MacInputSession::failParser(const LumiquillProtocolError& error, std::uint64_t nowMicros, Responses& out) {
  // Only an active session is answered; a failure during the hello phase is not.
  const MacInputSessionNegotiation* negotiation = state_.negotiation();
  std::optional<std::uint16_t> reason;
  std::uint64_t sessionID = 0;
  if (negotiation) {
    reason = DisconnectReason::protocolViolation;
    sessionID = negotiation->sessionID;
  }
  fail(MacInputSessionFailure::parser(error), InputInterruptionReason::invalidFrame, reason, sessionID, nowMicros, out);
}

void MacInputSession::fail(MacInputSessionFailure failure, std::optional<InputInterruptionReason> interruption,
                           std::optional<std::uint16_t> disconnectReason, std::uint64_t sessionID,
                           std::uint64_t nowMicros, Responses& out) {
  if (interruption)
    inputEngine_->handleInterruption(*interruption);
  else
    inputEngine_->releaseAll();
  resetScrollState();
  state_ = MacInputSessionState::failed(std::move(failure));
  if (disconnectReason) send(sessionID, LumiquillDisconnect{*disconnectReason, 0}, nowMicros, out);
}

void MacInputSession::resetScrollState() {
  scrollResidualX_ = 0;
  scrollResidualY_ = 0;
  scrollSeriesState_.reset();
  sinkMomentumState_ = SinkMomentumState::none;
}

bool MacInputSession::send(std::uint64_t sessionID, LumiquillProtocolMessage message, std::uint64_t nowMicros,
                           Responses& out) {
  LumiquillProtocolFrame frame{sessionID, nextResponseSequence_, nowMicros, std::move(message)};
  auto encoded = LumiquillProtocolCodec::encode(frame);
  if (!encoded) return false;
  nextResponseSequence_ = Generation::next(nextResponseSequence_);
  out.push_back({std::move(frame), std::move(*encoded)});
  return true;
}

// MARK: - Support records

// Every command is recorded when its frame is accepted, and again when it is dropped here;
// what is carried out is recorded by the event sink when it posts.
void MacInputSession::recordReceived(const LumiquillProtocolFrame& frame) {
  if (!commandDiagnostics_) return;
  if (auto command = SupportDiagnostics::commandForMessage(frame.message))
    commandDiagnostics_->recordCommand(*command, SupportDiagnostics::CommandStage::received, Reason::none,
                                       frame.sessionID, frame.sequence, clock_.now());
}

void MacInputSession::recordDropped(const LumiquillProtocolFrame& frame, Reason reason) {
  if (!commandDiagnostics_) return;
  if (auto command = SupportDiagnostics::commandForMessage(frame.message))
    commandDiagnostics_->recordCommand(*command, SupportDiagnostics::CommandStage::dropped, reason, frame.sessionID,
                                       frame.sequence, clock_.now());
}

}  // namespace lq
