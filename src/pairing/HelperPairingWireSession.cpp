#include "pairing/HelperPairingWireSession.h"

#include <algorithm>
#include <cassert>

#include "pairing/PairingSecurityProfile.h"

namespace lq {
namespace {

using Message = PairingWireMessage;

bool sameBytes(ByteView a, ByteView b) { return std::ranges::equal(a, b); }

}  // namespace

std::shared_ptr<HelperPairingWireSession> HelperPairingWireSession::make(
    std::shared_ptr<PairingTLSChannel> tls, PairingQRCode bootstrap, PairingBootstrap expectedBootstrap,
    std::optional<std::string> localDisplayName, PairingSessionTimeouts timeouts, WriterFactory writerFactory,
    PairingSessionEnvironment environment) {
  if (!environment.queue) environment.queue = makeSerialQueue(kQueueLabel);
  return std::make_shared<HelperPairingWireSession>(Private{}, std::move(tls), std::move(bootstrap), expectedBootstrap,
                                                    std::move(localDisplayName), timeouts, std::move(writerFactory),
                                                    std::move(environment));
}

HelperPairingWireSession::HelperPairingWireSession(Private, std::shared_ptr<PairingTLSChannel> tls,
                                                   PairingQRCode bootstrap, PairingBootstrap expectedBootstrap,
                                                   std::optional<std::string> localDisplayName,
                                                   PairingSessionTimeouts timeouts, WriterFactory writerFactory,
                                                   PairingSessionEnvironment environment)
    : queue_(std::move(environment.queue)),
      clock_(environment.clock ? *environment.clock : Clock::system()),
      tls_(std::move(tls)),
      bootstrap_(std::move(bootstrap)),
      expectedBootstrap_(expectedBootstrap),
      localDisplayName_(std::move(localDisplayName)),
      channel_(PairingWireChannel::make(tls_->stream(), queue_)),
      writerFactory_(std::move(writerFactory)),
      deadline_(PairingStageDeadline::make(queue_, timeouts)) {}

HelperPairingWireSession::~HelperPairingWireSession() {
  if (terminal_) return;
  // The last reference is gone, so nothing else touches the writer or the channel now.
  if (writer_) writer_->rollback();
  channel_->stream()->cancel();
}

void HelperPairingWireSession::setCallbacks(Callbacks callbacks) {
  assert(!started_);
  callbacks_ = std::move(callbacks);
}

void HelperPairingWireSession::start() {
  started_ = true;
  queue_->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->begin();
  });
}

void HelperPairingWireSession::cancel() {
  queue_->async([self = shared_from_this()] { self->fail(Ending::cancelled); });
}

// Hello ----------------------------------------------------------------------------------

void HelperPairingWireSession::begin() {
  assert(queue_->isCurrent());
  if (terminal_) return;
  deadline_->arm(PairingTimeoutStage::hello, std::nullopt, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->timedOut(PairingTimeoutStage::hello);
  });
  expect(&HelperPairingWireSession::receiveHello);
}

void HelperPairingWireSession::receiveHello(Received received) {
  if (terminal_) return;
  const auto* hello = received ? received->as<Message::ClientHello>() : nullptr;
  std::string code;
  // A refused hello ends the ceremony without a word to the App and without an event.
  if (!hello || !acceptHello(*hello, code)) return fail();
  // Without a way to show the code there is no ceremony; nothing was validated for it.
  if (!callbacks_.requestHelperApproval) return fail();

  report(PairingDiagnosticEvent::helloValidated);
  const double untilExpiry = bootstrap_.expiresAt.secondsSince(clock_.now());
  deadline_->arm(PairingTimeoutStage::confirmation, untilExpiry, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->timedOut(PairingTimeoutStage::confirmation);
  });
  auto onDisplayed = [weak = weak_from_this(), queue = queue_] {
    queue->async([weak] {
      if (auto self = weak.lock()) self->codeDisplayed();
    });
  };
  auto decision = [weak = weak_from_this(), queue = queue_](bool allowed) {
    queue->async([weak, allowed] {
      if (auto self = weak.lock()) self->decided(allowed);
    });
  };
  callbacks_.requestHelperApproval(std::move(code), std::move(onDisplayed), std::move(decision));
}

bool HelperPairingWireSession::acceptHello(const Message::ClientHello& hello, std::string& code) {
  const auto& t = hello.transcript;
  if (!sameBytes(hello.credential, tls_->peerCredential())) return false;
  if (t.bootstrap != expectedBootstrap_) return false;
  if (!sameBytes(t.windowID, bootstrap_.windowID) || !sameBytes(t.nonce, bootstrap_.nonce) ||
      !sameBytes(t.helperFingerprint, bootstrap_.helperFingerprint)) {
    return false;
  }
  if (!sameBytes(t.appFingerprint, tls_->peerFingerprint())) return false;
  if (!t.hasValidRoleBinding()) return false;
  const auto& connection = tls_->connection();
  auto secret = connection ? PairingSecurityProfile::exporter(*connection, t) : std::nullopt;
  if (!secret || secret->size() != PairingSecurityProfile::kExporterSecretLength) return false;
  auto sas = PairingSecurityProfile::displaySAS(*secret);
  if (!sas) return false;
  if (!writerFactory_) return false;
  auto writer = writerFactory_(hello.credential);
  if (!writer || !*writer) return false;
  writer_ = std::move(*writer);
  transcript_ = t;
  code = std::move(*sas);
  return true;
}

// Confirmation ---------------------------------------------------------------------------

void HelperPairingWireSession::codeDisplayed() {
  if (terminal_ || codeDisplayed_) return;
  codeDisplayed_ = true;
  sendThenReceive(Message::ServerSASReady{}, &HelperPairingWireSession::receiveAppSASReady);
}

void HelperPairingWireSession::receiveAppSASReady(Received received) {
  if (terminal_) return;
  if (!received || !received->as<Message::AppSASReady>()) return fail();
  report(PairingDiagnosticEvent::bothSASDisplayed);
  if (callbacks_.enableHelperApproval) callbacks_.enableHelperApproval();
  if (terminal_) return;
  expect(&HelperPairingWireSession::receiveAppConfirmation);
}

void HelperPairingWireSession::receiveAppConfirmation(Received received) {
  if (terminal_) return;
  const auto* confirmation = received ? received->as<Message::AppConfirmation>() : nullptr;
  if (!confirmation || !confirmation->matches) return fail();
  appConfirmed_ = true;
  report(PairingDiagnosticEvent::appConfirmed);
  if (!helperAllowed_ && !terminal_) {
    // The App now waits for the local answer and sends nothing. A receive kept outstanding
    // meanwhile notices it leaving, so its code is not left on offer (holding the attempt)
    // for an App that has gone.
    appReceivePending_ = true;
    expect(&HelperPairingWireSession::receiveWhileCommitPending);
  }
  advance();
}

void HelperPairingWireSession::receiveWhileCommitPending(Received received) {
  assert(queue_->isCurrent());
  appReceivePending_ = false;
  if (terminal_) return;
  // Once `prepared` is handed to the channel, what comes is the App's answer to it, which a
  // quick App can send before that send's completion has run here.
  if (preparedHandedOver_) return receiveActivate(std::move(received));
  // Before that, any message, or the stream's end, breaks the ceremony (undoing a record
  // written meanwhile).
  fail();
}

void HelperPairingWireSession::decided(bool allowed) {
  if (terminal_ || decisionMade_) return;
  decisionMade_ = true;
  if (!allowed) {
    send(Message::HelperConfirmation{false}, &HelperPairingWireSession::endAfterSend);
    return;
  }
  helperAllowed_ = true;
  report(PairingDiagnosticEvent::helperAllowed);
  advance();
}

void HelperPairingWireSession::endAfterSend(std::optional<PairingChannelError>) {
  if (terminal_) return;
  fail();
}

// Commit ---------------------------------------------------------------------------------

void HelperPairingWireSession::advance() {
  if (terminal_ || !appConfirmed_ || !helperAllowed_ || !writer_ || !transcript_) return;
  deadline_->arm(PairingTimeoutStage::commit, std::nullopt, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->timedOut(PairingTimeoutStage::commit);
  });
  send(Message::HelperConfirmation{true}, &HelperPairingWireSession::helperConfirmationSent);
}

void HelperPairingWireSession::helperConfirmationSent(std::optional<PairingChannelError> error) {
  if (terminal_) return;
  if (error) return fail();
  if (auto prepared = writer_->prepare(transcript_->appFingerprint, transcript_->canonicalBytes()); !prepared) {
    report(PairingDiagnosticEvent::prepareFailed);
    reportTrustWriteFailure(prepared.error());
    return fail();
  }
  report(PairingDiagnosticEvent::prepared);
  if (terminal_) return;
  if (!appReceivePending_) return sendThenReceive(Message::Prepared{}, &HelperPairingWireSession::receiveActivate);
  // The channel takes one receive at a time: the one still waiting takes the App's answer.
  preparedHandedOver_ = true;
  send(Message::Prepared{}, &HelperPairingWireSession::preparedSent);
}

void HelperPairingWireSession::preparedSent(std::optional<PairingChannelError> error) {
  if (terminal_) return;
  if (error) fail();
}

void HelperPairingWireSession::receiveActivate(Received received) {
  if (terminal_) return;
  if (!received || !received->as<Message::Activate>() || !writer_) return fail();
  if (auto activated = writer_->activate(); !activated) {
    report(PairingDiagnosticEvent::activateFailed);
    reportTrustWriteFailure(activated.error());
    return fail();
  }
  report(PairingDiagnosticEvent::activated);
  if (terminal_) return;
  sendThenReceive(Message::Activated{}, &HelperPairingWireSession::receiveAppMetadata);
}

// The metadata exchange reports a failure even when the ending itself caused it (the stream
// was closed by a cancel or a time-out), so the event says where the ceremony stood.
void HelperPairingWireSession::receiveAppMetadata(Received received) {
  const auto* metadata = received ? received->as<Message::AppMetadata>() : nullptr;
  if (!metadata) {
    report(PairingDiagnosticEvent::ackFailed);
    return fail();
  }
  if (terminal_) return;
  authenticatedPeerDisplayName_ = metadata->displayName;
  send(Message::HelperMetadata{localDisplayName_}, &HelperPairingWireSession::helperMetadataSent);
}

void HelperPairingWireSession::helperMetadataSent(std::optional<PairingChannelError> error) {
  if (error) {
    report(PairingDiagnosticEvent::ackFailed);
    return fail();
  }
  if (terminal_) return;
  expect(&HelperPairingWireSession::receiveAcknowledgement);
}

void HelperPairingWireSession::receiveAcknowledgement(Received received) {
  if (!received || !received->as<Message::Acknowledgement>()) {
    report(PairingDiagnosticEvent::ackFailed);
    return fail();
  }
  if (terminal_) return;
  if (authenticatedPeerDisplayName_ && callbacks_.onPeerDisplayNameAuthenticated) {
    callbacks_.onPeerDisplayNameAuthenticated(*authenticatedPeerDisplayName_);
  }
  succeed();
}

// Plumbing -------------------------------------------------------------------------------

void HelperPairingWireSession::expect(void (HelperPairingWireSession::*handler)(Received)) {
  channel_->receive([weak = weak_from_this(), handler](Received received) {
    if (auto self = weak.lock()) ((*self).*handler)(std::move(received));
  });
}

void HelperPairingWireSession::send(const PairingWireMessage& message,
                                    void (HelperPairingWireSession::*next)(std::optional<PairingChannelError>)) {
  channel_->send(message, [weak = weak_from_this(), next](std::optional<PairingChannelError> error) {
    if (auto self = weak.lock()) ((*self).*next)(std::move(error));
  });
}

void HelperPairingWireSession::sendThenReceive(const PairingWireMessage& message,
                                               void (HelperPairingWireSession::*handler)(Received)) {
  channel_->send(message, [weak = weak_from_this(), handler](std::optional<PairingChannelError> error) {
    auto self = weak.lock();
    if (!self || self->terminal_) return;
    if (error) return self->fail();
    self->expect(handler);
  });
}

void HelperPairingWireSession::report(PairingDiagnosticEvent event) {
  assert(queue_->isCurrent());
  if (callbacks_.diagnostic) callbacks_.diagnostic(event);
}

void HelperPairingWireSession::reportTrustWriteFailure(const PairingTrustWriteError& error) {
  assert(queue_->isCurrent());
  const auto* storeError = std::get_if<TrustStoreError>(&error);
  if (storeError && callbacks_.trustWriteFailed) callbacks_.trustWriteFailed(*storeError);
}

void HelperPairingWireSession::timedOut(PairingTimeoutStage stage) {
  if (terminal_) return;
  switch (stage) {
    case PairingTimeoutStage::hello: report(PairingDiagnosticEvent::timeoutHello); break;
    case PairingTimeoutStage::confirmation: report(PairingDiagnosticEvent::timeoutConfirmation); break;
    case PairingTimeoutStage::commit: report(PairingDiagnosticEvent::timeoutCommit); break;
  }
  fail();
}

void HelperPairingWireSession::fail(Ending ending) {
  assert(queue_->isCurrent());
  if (terminal_) return;
  terminal_ = true;
  deadline_->end();
  if (ending == Ending::cancelled) report(PairingDiagnosticEvent::cancelled);
  if (writer_) writer_->rollback();
  channel_->stream()->cancel();
  if (callbacks_.completion) callbacks_.completion(false);
}

void HelperPairingWireSession::succeed() {
  assert(queue_->isCurrent());
  if (terminal_) return;
  terminal_ = true;
  deadline_->end();
  report(PairingDiagnosticEvent::complete);
  channel_->stream()->cancel();
  if (callbacks_.completion) callbacks_.completion(true);
}

}  // namespace lq
