#pragma once
// The helper's side of one pairing ceremony on one accepted pairing connection, whichever
// bootstrap produced it: checks the App's hello against the bootstrap and the TLS peer,
// derives the security code, lets the local user compare it, then commits trust in two
// phases (a prepared record, activated when the App asks, kept when it acknowledges).
// Anything else ends the ceremony, rolls the record back and closes the connection.
//
// Threading: all work runs on the session's own serial queue. start() and cancel() may be
// called from any thread; so may the onDisplayed and decision functions handed to
// requestHelperApproval (they hop onto the queue and are ignored once the session has ended).
// Every callback runs on the session's queue; the owner moves them where it needs them.
// Late results (receives, sends, timers, the user's answers) hold the session weakly and do
// nothing once it is gone; the owner drops its reference in the completion.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "identity/IdentityError.h"
#include "platform/Result.h"
#include "pairing/PairingBootstrap.h"
#include "pairing/PairingDiagnosticEvent.h"
#include "pairing/PairingQRCode.h"
#include "pairing/PairingStageDeadline.h"
#include "pairing/PairingTranscript.h"
#include "pairing/PairingTrustWriter.h"
#include "pairing/PairingWireChannel.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"
#include "wireless/NetworkPairingTLSConnection.h"

namespace lq {

// Where a pairing session runs: its queue and the clock that tells the bootstrap's expiry.
struct PairingSessionEnvironment {
  std::shared_ptr<SerialQueue> queue;  // none: a new queue labelled "Lumiquill.Pairing.HelperSession"
  const Clock* clock = nullptr;        // none: the system clock
};

class HelperPairingWireSession : public std::enable_shared_from_this<HelperPairingWireSession> {
 public:
  static constexpr const char* kQueueLabel = "Lumiquill.Pairing.HelperSession";

  // Makes the trust writer for the App whose certificate DER it is given.
  using WriterFactory =
      std::function<Result<std::shared_ptr<PairingTrustWriter>, IdentityError>(const Bytes& peerCredential)>;

  struct Callbacks {
    // Shows `code` to the local user; called at most once, after a valid hello. The owner calls
    // onDisplayed() once the code is visible and decision() once with the user's answer.
    std::function<void(std::string code, std::function<void()> onDisplayed, std::function<void(bool)> decision)>
        requestHelperApproval;
    // The App shows its code too: the local Allow may now be offered.
    std::function<void()> enableHelperApproval;
    // The end of the session, exactly once: true when paired.
    std::function<void(bool paired)> completion;
    // The App's name from its metadata, just before success.
    std::function<void(const std::string& displayName)> onPeerDisplayNameAuthenticated;
    std::function<void(PairingDiagnosticEvent)> diagnostic;
    // The trust store refused a phase of the commit (prepare or activate) with this error,
    // after its prepareFailed or activateFailed event and before the session ends.
    std::function<void(const TrustStoreError&)> trustWriteFailed;
  };

  // Makes the queue (unless given), the channel over `tls`'s stream and the stage timer; no
  // work starts.
  static std::shared_ptr<HelperPairingWireSession> make(std::shared_ptr<PairingTLSChannel> tls, PairingQRCode bootstrap,
                                                        PairingBootstrap expectedBootstrap,
                                                        std::optional<std::string> localDisplayName,
                                                        PairingSessionTimeouts timeouts, WriterFactory writerFactory,
                                                        PairingSessionEnvironment environment = {});

  HelperPairingWireSession(const HelperPairingWireSession&) = delete;
  HelperPairingWireSession& operator=(const HelperPairingWireSession&) = delete;
  // A session let go of before its end still rolls its record back and closes the connection
  // (calling nothing): a ceremony never outlives its session.
  ~HelperPairingWireSession();

  // REQUIRES: before start().
  void setCallbacks(Callbacks callbacks);

  // Starts the ceremony on the queue.
  void start();
  // Ends the ceremony as cancelled (on the queue; the work keeps the session alive until then).
  void cancel();

  const std::shared_ptr<SerialQueue>& queue() const { return queue_; }

 private:
  struct Private {};

 public:
  HelperPairingWireSession(Private, std::shared_ptr<PairingTLSChannel> tls, PairingQRCode bootstrap,
                           PairingBootstrap expectedBootstrap, std::optional<std::string> localDisplayName,
                           PairingSessionTimeouts timeouts, WriterFactory writerFactory,
                           PairingSessionEnvironment environment);

 private:
  using Received = Result<PairingWireMessage, PairingChannelError>;
  enum class Ending { failure, cancelled };

  void begin();
  void receiveHello(Received received);
  bool acceptHello(const PairingWireMessage::ClientHello& hello, std::string& code);
  void codeDisplayed();
  void receiveAppSASReady(Received received);
  void receiveAppConfirmation(Received received);
  // The receive kept from the App's confirmation until its answer to `prepared`.
  void receiveWhileCommitPending(Received received);
  void decided(bool allowed);
  void advance();
  void receiveActivate(Received received);
  void receiveAppMetadata(Received received);
  void receiveAcknowledgement(Received received);

  // Installs `handler` (a member) as the channel's next receiver, holding the session weakly.
  void expect(void (HelperPairingWireSession::*handler)(Received));
  // Sends `message`; `next` (a member) runs with the outcome on the queue, holding the session
  // weakly.
  void send(const PairingWireMessage& message,
            void (HelperPairingWireSession::*next)(std::optional<PairingChannelError>));
  // Sends `message`; once it is written, installs `handler` as the next receiver. A failed
  // send ends the session.
  void sendThenReceive(const PairingWireMessage& message, void (HelperPairingWireSession::*handler)(Received));
  void endAfterSend(std::optional<PairingChannelError> error);
  void helperMetadataSent(std::optional<PairingChannelError> error);
  void helperConfirmationSent(std::optional<PairingChannelError> error);
  void preparedSent(std::optional<PairingChannelError> error);

  void report(PairingDiagnosticEvent event);
  void reportTrustWriteFailure(const PairingTrustWriteError& error);
  void timedOut(PairingTimeoutStage stage);
  void fail(Ending ending = Ending::failure);
  void succeed();

  const std::shared_ptr<SerialQueue> queue_;
  const Clock& clock_;
  const std::shared_ptr<PairingTLSChannel> tls_;
  const PairingQRCode bootstrap_;
  const PairingBootstrap expectedBootstrap_;
  const std::optional<std::string> localDisplayName_;
  const std::shared_ptr<PairingWireChannel> channel_;
  const WriterFactory writerFactory_;
  const std::shared_ptr<PairingStageDeadline> deadline_;

  Callbacks callbacks_;
  bool started_ = false;
  std::shared_ptr<PairingTrustWriter> writer_;
  std::optional<PairingTranscript> transcript_;
  bool codeDisplayed_ = false;
  bool decisionMade_ = false;
  bool appConfirmed_ = false;
  bool helperAllowed_ = false;
  bool appReceivePending_ = false;   // receiveWhileCommitPending waits on the channel
  bool preparedHandedOver_ = false;  // `prepared` went to the channel while it waited
  bool terminal_ = false;
  std::optional<std::string> authenticatedPeerDisplayName_;
};

}  // namespace lq
