#include "wireless/HelperWirelessProtocolSession.h"

#include <cassert>

#include "diagnostics/HelperInformationBuilder.h"
#include "platform/MainQueue.h"

namespace lq {

namespace {
using Kind = WirelessRuntimeDiagnosticEvent::Kind;
using StateKind = MacInputSessionState::Kind;

// The sequence failure behind a parser failure, when it is one.
std::optional<HelperProtocolSequenceDiagnostic> sequenceDiagnostic(const MacInputSessionFailure& failure) {
  const auto* parser = failure.as<MacInputSessionFailure::Parser>();
  if (!parser) return std::nullopt;
  const LumiquillProtocolError& e = parser->error;
  if (const auto* invalid = e.as<LumiquillProtocolError::InvalidSequence>())
    return HelperProtocolSequenceDiagnostic::invalidSequence(invalid->sequence);
  if (e.as<LumiquillProtocolError::SessionMismatch>()) return HelperProtocolSequenceDiagnostic::sessionMismatch();
  if (const auto* violation = e.as<LumiquillProtocolError::SequenceViolation>())
    return HelperProtocolSequenceDiagnostic::sequenceViolation(violation->expected, violation->received);
  return std::nullopt;
}

}  // namespace

// MARK: Session

std::shared_ptr<HelperWirelessProtocolSession> HelperWirelessProtocolSession::make(
    AuthenticatedWirelessConnection connection, std::shared_ptr<SafeInputEngine> inputEngine,
    std::shared_ptr<HelperCurrentInputOwner> inputOwner, std::uint64_t supportedCapabilities,
    MacInputSession::InputPermissionProvider inputPermission, DiagnosticHandler diagnostic, Callback onActive,
    StopHandler onStop, Environment environment) {
  auto makeQueue = environment.makeQueue ? environment.makeQueue
                                         : [](std::string label) { return makeSerialQueue(std::move(label)); };
  auto helperInformation = environment.helperInformation ? environment.helperInformation
                                                         : [] { return HelperInformationBuilder::helperInformation(); };
  auto supportDiagnostics =
      environment.supportDiagnostics ? environment.supportDiagnostics : SupportDiagnostics::shared();

  auto session = std::make_shared<HelperWirelessProtocolSession>(
      Private{}, std::move(connection), std::move(inputOwner), std::move(diagnostic), std::move(onActive),
      std::move(onStop), environment);
  session->queue_ = makeQueue(std::string(queueLabel));
  if (!session->inputOwner_->claim(session->ownerToken_)) {
    session->stream_->cancel();
    return nullptr;
  }
  session->startedAtMicros_ = session->clock_.uptimeMicros();
  session->session_ = std::make_unique<MacInputSession>(
      std::move(inputEngine), session->startedAtMicros_, supportedCapabilities, maximumPayload, helperInformation(),
      std::move(inputPermission), session->clock_, std::move(supportDiagnostics));

  // Last: from here on the stream can stop the session, which is complete by now.
  std::weak_ptr<HelperWirelessProtocolSession> weak = session;
  session->stream_->setOnTermination([weak](std::optional<StreamError> error) {
    auto self = weak.lock();
    if (!self) return;
    self->queue_->async([weak, error] {
      if (auto self = weak.lock()) self->streamTerminated(error);
    });
  });
  return session;
}

HelperWirelessProtocolSession::HelperWirelessProtocolSession(Private, AuthenticatedWirelessConnection connection,
                                                             std::shared_ptr<HelperCurrentInputOwner> inputOwner,
                                                             DiagnosticHandler diagnostic, Callback onActive,
                                                             StopHandler onStop, Environment environment)
    : peerID_(std::move(connection.peerID)),
      stream_(std::move(connection.stream)),
      inputOwner_(std::move(inputOwner)),
      clock_(environment.clock ? *environment.clock : Clock::system()),
      diagnostic_(std::move(diagnostic)),
      onActive_(std::move(onActive)),
      onStop_(std::move(onStop)) {}

void HelperWirelessProtocolSession::emit(const WirelessRuntimeDiagnosticEvent& event) {
  if (diagnostic_) diagnostic_(event);
}

bool HelperWirelessProtocolSession::inputSessionRuns() const {
  StateKind kind = session_->state().kind();
  return kind == StateKind::awaitingHello || kind == StateKind::active;
}

void HelperWirelessProtocolSession::start() {
  queue_->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->startOnQueue();
  });
}

void HelperWirelessProtocolSession::startOnQueue() {
  assert(queue_->isCurrent());
  if (stopped_) return;  // the stream ended before the start
  std::uint64_t generation = generation_.value();
  std::weak_ptr<HelperWirelessProtocolSession> weak = weak_from_this();
  handshakeTimeoutWorkItem_ = queue_->asyncAfter(helloDeadline, [weak, generation] {
    if (auto self = weak.lock()) self->helloDeadlineReached(generation);
  });
  timeoutTimer_ = repeatEvery(queue_, housekeepingInterval, [weak, generation] {
    if (auto self = weak.lock()) self->tick(generation);
  });
  issueReceive();
}

void HelperWirelessProtocolSession::issueReceive() {
  if (stopped_) return;
  std::uint64_t generation = generation_.value();
  std::weak_ptr<HelperWirelessProtocolSession> weak = weak_from_this();
  stream_->receive(1, maximumReceiveLength, [weak, generation](StreamReceiveResult result) {
    auto self = weak.lock();
    if (!self) return;
    self->queue_->async([weak, generation, result = std::move(result)]() mutable {
      if (auto self = weak.lock()) self->received(generation, std::move(result));
    });
  });
}

// The input session's own hello time-out becomes due the moment 5 s have passed since it was
// made; the deadline always handles it first, so that a session that never said hello is
// dropped without a disconnect frame, whichever of the tick, a late chunk or the deadline task
// notices it first.
bool HelperWirelessProtocolSession::helloDeadlinePassed(std::uint64_t nowMicros) const {
  return session_->state().kind() == StateKind::awaitingHello &&
         nowMicros - startedAtMicros_ >= static_cast<std::uint64_t>(helloDeadline.count());
}

// Runs the input session's time checks only, discarding what they return. True when the
// session stopped.
bool HelperWirelessProtocolSession::runHelloDeadline(std::uint64_t nowMicros) {
  (void)session_->receive({}, nowMicros);
  const MacInputSessionFailure* failure = session_->state().failure();
  if (!failure || failure->kind() != MacInputSessionFailure::Kind::handshakeTimeout) return false;
  terminalReason_ = HelperSessionDiagnosticReason::handshakeTimeout;
  stop();
  return true;
}

void HelperWirelessProtocolSession::helloDeadlineReached(std::uint64_t generation) {
  if (!isCurrent(generation)) return;
  runHelloDeadline(clock_.uptimeMicros());
}

void HelperWirelessProtocolSession::received(std::uint64_t generation, StreamReceiveResult result) {
  if (!isCurrent(generation)) return;
  if (std::holds_alternative<StreamError>(result)) {
    terminalReason_ = HelperSessionDiagnosticReason::transportFailed;
    emit(WirelessRuntimeDiagnosticEvent(Kind::protocolReceiveFailure));
    stop();
    return;
  }
  const Bytes& bytes = std::get<Bytes>(result);
  if (bytes.empty()) {
    terminalReason_ = HelperSessionDiagnosticReason::peerReceiveEnd;
    emit(WirelessRuntimeDiagnosticEvent(Kind::protocolReceiveFailure));
    stop();
    return;
  }
  std::uint64_t now = clock_.uptimeMicros();
  if (helloDeadlinePassed(now) && runHelloDeadline(now)) return;
  bool wasActive = session_->state().kind() == StateKind::active;
  MacInputSession::Responses replies = session_->receive(bytes, now);
  if (!wasActive && session_->state().kind() == StateKind::active) {
    if (handshakeTimeoutWorkItem_) handshakeTimeoutWorkItem_->cancel();
    handshakeTimeoutWorkItem_.reset();
    emit(WirelessRuntimeDiagnosticEvent(Kind::protocolHelloActive));
    if (onActive_) onActive_();
  }
  afterInputSessionCall(replies);
  if (stopped_) return;
  if (inputSessionRuns())
    issueReceive();
  else if (!writeInFlight_ && pendingResponses_.empty())
    stop();  // nothing left to drain
}

void HelperWirelessProtocolSession::tick(std::uint64_t generation) {
  if (!isCurrent(generation)) return;
  std::uint64_t now = clock_.uptimeMicros();
  if (helloDeadlinePassed(now) && runHelloDeadline(now)) return;
  afterInputSessionCall(session_->checkTimeout(now));
  if (stopped_ || inputSessionRuns()) return;
  if (!writeInFlight_ && pendingResponses_.empty()) stop();
}

// The terminal reason, the replies, and draining once the input session has ended.
void HelperWirelessProtocolSession::afterInputSessionCall(const MacInputSession::Responses& replies) {
  updateTerminalReason();
  if (!enqueue(replies)) {
    terminalReason_ = HelperSessionDiagnosticReason::queue;
    stop();
    return;
  }
  if (!inputSessionRuns()) closeAfterDrain_ = true;
}

void HelperWirelessProtocolSession::updateTerminalReason() {
  const MacInputSessionState& state = session_->state();
  if (const MacInputSessionFailure* failure = state.failure()) {
    if (auto diagnostic = sequenceDiagnostic(*failure))
      emit(WirelessRuntimeDiagnosticEvent::protocolSequenceFailure(*diagnostic));
    terminalReason_ = HelperSessionDiagnosticReason::sessionFailure(*failure, clock_);
    if (terminalReason_ == HelperSessionDiagnosticReason::heartbeatTimeout)
      emit(WirelessRuntimeDiagnosticEvent(Kind::protocolHeartbeatTimeout));
  } else if (state.kind() == StateKind::disconnected) {
    terminalReason_ = HelperSessionDiagnosticReason::peerDisconnect;
  }
}

bool HelperWirelessProtocolSession::enqueue(const MacInputSession::Responses& replies) {
  if (pendingResponses_.size() + replies.size() > maximumQueuedFrames) return false;
  for (const auto& reply : replies) pendingResponses_.push_back(reply.encodedFrame);
  writeNext();
  return true;
}

void HelperWirelessProtocolSession::writeNext() {
  if (stopped_ || writeInFlight_ || pendingResponses_.empty()) return;
  writeInFlight_ = true;
  Bytes frame = std::move(pendingResponses_.front());
  pendingResponses_.pop_front();
  std::uint64_t generation = generation_.value();
  std::weak_ptr<HelperWirelessProtocolSession> weak = weak_from_this();
  stream_->send(std::move(frame), [weak, generation](std::optional<StreamError> error) {
    auto self = weak.lock();
    if (!self) return;
    self->queue_->async([weak, generation, error] {
      if (auto self = weak.lock()) self->sent(generation, error);
    });
  });
}

void HelperWirelessProtocolSession::sent(std::uint64_t generation, std::optional<StreamError> error) {
  if (!isCurrent(generation)) return;
  writeInFlight_ = false;
  if (error) {
    terminalReason_ = HelperSessionDiagnosticReason::write;
    emit(WirelessRuntimeDiagnosticEvent(Kind::protocolSendFailure));
    stop();
    return;
  }
  writeNext();
  if (closeAfterDrain_ && !writeInFlight_ && pendingResponses_.empty()) stop();
}

void HelperWirelessProtocolSession::streamTerminated(std::optional<StreamError> error) {
  if (stopped_) return;
  terminalReason_ =
      error ? HelperSessionDiagnosticReason::transportFailed : HelperSessionDiagnosticReason::peerReceiveEnd;
  emit(WirelessRuntimeDiagnosticEvent(Kind::protocolReceiveFailure));
  stop();
}

void HelperWirelessProtocolSession::stop() {
  assert(queue_->isCurrent());
  if (stopped_) return;
  stopped_ = true;
  generation_.advance();
  session_->streamClosed();
  if (handshakeTimeoutWorkItem_) handshakeTimeoutWorkItem_->cancel();
  handshakeTimeoutWorkItem_.reset();
  if (timeoutTimer_) timeoutTimer_->cancel();
  timeoutTimer_.reset();
  pendingResponses_.clear();
  writeInFlight_ = false;
  inputOwner_->release(ownerToken_);
  stream_->cancel();
  emit(WirelessRuntimeDiagnosticEvent::protocolTerminated(terminalReason_));
  if (onStop_) onStop_(weak_from_this());
}

void HelperWirelessProtocolSession::stopForReplacement() {
  assert(!queue_->isCurrent());
  queue_->sync([self = shared_from_this()] {
    if (self->stopped_) return;
    self->terminalReason_ = HelperSessionDiagnosticReason::stopped;
    self->stop();
  });
}

// MARK: Manager

std::shared_ptr<HelperWirelessProtocolSessionManager> HelperWirelessProtocolSessionManager::make(
    std::shared_ptr<SafeInputEngine> inputEngine, std::shared_ptr<HelperCurrentInputOwner> inputOwner,
    CapabilitiesProvider supportedCapabilitiesProvider, MacInputSession::InputPermissionProvider inputPermission,
    DiagnosticHandler diagnostic, std::shared_ptr<SerialQueue> mainQueue,
    HelperWirelessProtocolSession::Environment sessionEnvironment) {
  return std::make_shared<HelperWirelessProtocolSessionManager>(
      Private{}, std::move(inputEngine), std::move(inputOwner), std::move(supportedCapabilitiesProvider),
      std::move(inputPermission), std::move(diagnostic), mainQueue ? std::move(mainQueue) : MainQueue::shared(),
      std::move(sessionEnvironment));
}

HelperWirelessProtocolSessionManager::HelperWirelessProtocolSessionManager(
    Private, std::shared_ptr<SafeInputEngine> inputEngine, std::shared_ptr<HelperCurrentInputOwner> inputOwner,
    CapabilitiesProvider supportedCapabilitiesProvider, MacInputSession::InputPermissionProvider inputPermission,
    DiagnosticHandler diagnostic, std::shared_ptr<SerialQueue> mainQueue,
    HelperWirelessProtocolSession::Environment sessionEnvironment)
    : inputEngine_(std::move(inputEngine)),
      inputOwner_(std::move(inputOwner)),
      supportedCapabilitiesProvider_(std::move(supportedCapabilitiesProvider)),
      inputPermission_(std::move(inputPermission)),
      diagnostic_(std::move(diagnostic)),
      mainQueue_(std::move(mainQueue)),
      sessionEnvironment_(std::move(sessionEnvironment)) {}

void HelperWirelessProtocolSessionManager::emit(Kind kind) {
  if (diagnostic_) diagnostic_(WirelessRuntimeDiagnosticEvent(kind));
}

void HelperWirelessProtocolSessionManager::replaceActive() {
  auto old = std::move(active_);
  active_.reset();
  old->stopForReplacement();
  emit(Kind::protocolOwnerReplaced);
}

bool HelperWirelessProtocolSessionManager::accept(AuthenticatedWirelessConnection connection, Callback onActive,
                                                  Callback onStop) {
  assert(mainQueue_->isCurrent());
  auto stream = connection.stream;
  if (stream->isTerminated()) {
    emit(Kind::selectionStaleStandbyRejected);
    stream->cancel();
    return false;
  }
  if (active_ && active_->peerID() != connection.peerID) {
    emit(Kind::protocolOwnerRejected);
    stream->cancel();
    return false;
  }
  if (active_) replaceActive();

  if (stream->isTerminated()) {
    stream->cancel();
    return false;
  }
  std::uint64_t capabilities = supportedCapabilitiesProvider_ ? supportedCapabilitiesProvider_() : 0;
  // Forwarded on the main queue only while the stopped session is still the active one: the
  // stop of a session that was replaced is not the caller's business any more. A session that
  // stops while it is being made posts this before accept() has made it active, so the check
  // runs after it is.
  std::weak_ptr<HelperWirelessProtocolSessionManager> weakManager = weak_from_this();
  auto forwardStop = [weakManager, mainQueue = mainQueue_,
                      onStop = std::move(onStop)](std::weak_ptr<HelperWirelessProtocolSession> weakSession) {
    mainQueue->async([weakManager, weakSession = std::move(weakSession), onStop] {
      auto manager = weakManager.lock();
      if (!manager) return;
      auto stopped = weakSession.lock();  // a session that is gone matches an empty slot
      if (manager->active_ != stopped) return;
      manager->active_.reset();
      if (onStop) onStop();
    });
  };
  auto session = HelperWirelessProtocolSession::make(std::move(connection), inputEngine_, inputOwner_, capabilities,
                                                     inputPermission_, diagnostic_, std::move(onActive),
                                                     std::move(forwardStop), sessionEnvironment_);
  if (!session) {
    emit(Kind::protocolOwnerRejected);
    return false;
  }
  active_ = session;
  session->start();
  return true;
}

void HelperWirelessProtocolSessionManager::retainOnly(const std::optional<Bytes>& peerID) {
  assert(mainQueue_->isCurrent());
  if (!active_) return;
  if (peerID && *peerID == active_->peerID()) return;
  replaceActive();
}

void HelperWirelessProtocolSessionManager::stopForCableReplacement() {
  assert(mainQueue_->isCurrent());
  if (!active_) return;
  replaceActive();
}

}  // namespace lq
