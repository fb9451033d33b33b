#pragma once
// The input protocol over one authenticated wireless stream, and the one manager of such
// sessions for the whole wireless side.
//
// A session moves the App's bytes into its own input session, writes the replies (one write in
// flight, at most 16 queued), enforces the 5 s hello deadline, drives the input session's time
// checks every 0.25 s, and ends exactly once with one terminal reason. It claims the process's
// input-owner token when it is made and releases it when it stops; it is not made when another
// session holds the token.
//
// Threads: a session is made on the main queue; everything else of it runs on its own serial
// queue ("Lumiquill.Helper.Wireless.Protocol"), where the input session, the input engine and
// the event sink are called synchronously. Stream completions are always moved to that queue;
// late ones are dropped by the stopped flag and the generation. Nothing on a session queue,
// its callbacks included, waits for another queue. The manager lives on the main queue and
// waits for a session's queue only to stop it (stopForReplacement).

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "diagnostics/SupportDiagnostics.h"
#include "input/HelperCurrentInputOwner.h"
#include "input/MacInputSession.h"
#include "input/SafeInputEngine.h"
#include "platform/Bytes.h"
#include "platform/Clock.h"
#include "platform/Generation.h"
#include "platform/SerialQueue.h"
#include "platform/Uuid.h"
#include "protocol/LumiquillHelperInformation.h"
#include "wireless/AuthenticatedOrderedByteStream.h"
#include "wireless/WirelessRuntimeDiagnosticEvent.h"

namespace lq {

// The sessions' collaborators with platform defaults (empty members take them); tests replace
// them.
struct HelperWirelessProtocolSessionEnvironment {
  // Makes each session's queue: makeSerialQueue.
  std::function<std::shared_ptr<SerialQueue>(std::string label)> makeQueue;
  // Protocol time (uptime) and support dates: Clock::system().
  const Clock* clock = nullptr;
  // The helper's status record, read once per session: HelperInformationBuilder::helperInformation.
  std::function<std::optional<LumiquillHelperInformation>()> helperInformation;
  // Where input sessions record commands: SupportDiagnostics::shared().
  std::shared_ptr<SupportDiagnostics> supportDiagnostics;
};

class HelperWirelessProtocolSession final : public std::enable_shared_from_this<HelperWirelessProtocolSession> {
 public:
  using DiagnosticHandler = std::function<void(const WirelessRuntimeDiagnosticEvent&)>;
  using Callback = std::function<void()>;
  // Told which session stopped; held weakly, since the receiver may look only after the session
  // is gone.
  using StopHandler = std::function<void(std::weak_ptr<HelperWirelessProtocolSession> stopped)>;
  using Environment = HelperWirelessProtocolSessionEnvironment;

  static constexpr std::string_view queueLabel = "Lumiquill.Helper.Wireless.Protocol";
  static constexpr std::chrono::microseconds helloDeadline{5'000'000};
  static constexpr std::chrono::microseconds housekeepingInterval{250'000};
  static constexpr std::size_t maximumQueuedFrames = 16;
  static constexpr std::ptrdiff_t maximumReceiveLength = 16'384;
  static constexpr std::uint32_t maximumPayload = 4096;

  // Claims the input-owner token and prepares the input session (awaiting its hello); arms
  // nothing yet. Nothing, with the stream cancelled, no event and neither callback, when another
  // session holds the token. Main queue.
  //
  // The session can stop from the moment it exists (its stream may end at any time, also before
  // start()), so what it reports to is fixed here: `onActive` runs once on the session queue
  // when the hello has been accepted; `onStop` once on the session queue after the session has
  // stopped, whenever that is.
  static std::shared_ptr<HelperWirelessProtocolSession> make(AuthenticatedWirelessConnection connection,
                                                             std::shared_ptr<SafeInputEngine> inputEngine,
                                                             std::shared_ptr<HelperCurrentInputOwner> inputOwner,
                                                             std::uint64_t supportedCapabilities,
                                                             MacInputSession::InputPermissionProvider inputPermission,
                                                             DiagnosticHandler diagnostic, Callback onActive,
                                                             StopHandler onStop, Environment environment = {});
  HelperWirelessProtocolSession(const HelperWirelessProtocolSession&) = delete;
  HelperWirelessProtocolSession& operator=(const HelperWirelessProtocolSession&) = delete;

  // Arms the hello deadline and the housekeeping timer and begins receiving. Once. Nothing when
  // the session has stopped already.
  void start();
  // Stops the session with the reason `stopped` and returns once it has stopped. REQUIRES: not
  // on the session queue.
  void stopForReplacement();

  const Bytes& peerID() const { return peerID_; }
  const std::shared_ptr<AuthenticatedOrderedByteStream>& stream() const { return stream_; }
  const std::shared_ptr<SerialQueue>& queue() const { return queue_; }

 private:
  struct Private {};

 public:
  HelperWirelessProtocolSession(Private, AuthenticatedWirelessConnection connection,
                                std::shared_ptr<HelperCurrentInputOwner> inputOwner, DiagnosticHandler diagnostic,
                                Callback onActive, StopHandler onStop, Environment environment);

 private:
  // All on the session queue.
  void startOnQueue();
  void issueReceive();
  void received(std::uint64_t generation, StreamReceiveResult result);
  void tick(std::uint64_t generation);
  void helloDeadlineReached(std::uint64_t generation);
  bool runHelloDeadline(std::uint64_t nowMicros);
  bool helloDeadlinePassed(std::uint64_t nowMicros) const;
  void updateTerminalReason();
  bool enqueue(const MacInputSession::Responses& replies);
  void writeNext();
  void sent(std::uint64_t generation, std::optional<StreamError> error);
  void streamTerminated(std::optional<StreamError> error);
  void afterInputSessionCall(const MacInputSession::Responses& replies);
  void stop();
  void emit(const WirelessRuntimeDiagnosticEvent& event);
  bool isCurrent(std::uint64_t generation) const { return !stopped_ && generation_.matches(generation); }
  bool inputSessionRuns() const;

  const Bytes peerID_;
  const std::shared_ptr<AuthenticatedOrderedByteStream> stream_;
  const std::shared_ptr<HelperCurrentInputOwner> inputOwner_;
  const Uuid ownerToken_ = Uuid::random();
  const Clock& clock_;
  const DiagnosticHandler diagnostic_;
  const Callback onActive_;
  const StopHandler onStop_;
  std::shared_ptr<SerialQueue> queue_;

  std::unique_ptr<MacInputSession> session_;
  std::uint64_t startedAtMicros_ = 0;
  std::deque<Bytes> pendingResponses_;
  bool writeInFlight_ = false;
  Generation generation_{1};
  bool stopped_ = false;
  std::shared_ptr<WorkItem> handshakeTimeoutWorkItem_;
  std::shared_ptr<WorkItem> timeoutTimer_;
  bool closeAfterDrain_ = false;
  HelperSessionDiagnosticReason terminalReason_ = HelperSessionDiagnosticReason::unknown;
};

// At most one wireless session for the whole wireless side. Main queue only.
class HelperWirelessProtocolSessionManager final
    : public std::enable_shared_from_this<HelperWirelessProtocolSessionManager> {
 public:
  using DiagnosticHandler = HelperWirelessProtocolSession::DiagnosticHandler;
  using Callback = HelperWirelessProtocolSession::Callback;
  using CapabilitiesProvider = std::function<std::uint64_t()>;

  // `inputPermission` defaults to "always" here; the helper passes the post-event permission
  // check. `mainQueue` defaults to MainQueue::shared().
  static std::shared_ptr<HelperWirelessProtocolSessionManager> make(
      std::shared_ptr<SafeInputEngine> inputEngine, std::shared_ptr<HelperCurrentInputOwner> inputOwner,
      CapabilitiesProvider supportedCapabilitiesProvider, MacInputSession::InputPermissionProvider inputPermission,
      DiagnosticHandler diagnostic, std::shared_ptr<SerialQueue> mainQueue = nullptr,
      HelperWirelessProtocolSession::Environment sessionEnvironment = {});

  // Offers one connection. True when a session for it was made and started: `onActive` then
  // runs once on the session queue when its hello is accepted, and `onStop` once on the main
  // queue after it stopped (also when its stream ended while it was being made), unless another
  // session has taken its place by then. False when refused:
  // the stream has been cancelled and neither callback will run. A running session of the same
  // App is replaced; one of another App keeps running and the newcomer is refused.
  bool accept(AuthenticatedWirelessConnection connection, Callback onActive, Callback onStop);
  // Stops the running session unless it belongs to `peerID` (none: stops any).
  void retainOnly(const std::optional<Bytes>& peerID);
  // Stops the running session, if any.
  void stopForCableReplacement();

  std::shared_ptr<HelperWirelessProtocolSession> activeSession() const { return active_; }

 private:
  struct Private {};

 public:
  HelperWirelessProtocolSessionManager(Private, std::shared_ptr<SafeInputEngine> inputEngine,
                                       std::shared_ptr<HelperCurrentInputOwner> inputOwner,
                                       CapabilitiesProvider supportedCapabilitiesProvider,
                                       MacInputSession::InputPermissionProvider inputPermission,
                                       DiagnosticHandler diagnostic, std::shared_ptr<SerialQueue> mainQueue,
                                       HelperWirelessProtocolSession::Environment sessionEnvironment);

 private:
  void replaceActive();
  void emit(WirelessRuntimeDiagnosticEvent::Kind kind);

  const std::shared_ptr<SafeInputEngine> inputEngine_;
  const std::shared_ptr<HelperCurrentInputOwner> inputOwner_;
  const CapabilitiesProvider supportedCapabilitiesProvider_;
  const MacInputSession::InputPermissionProvider inputPermission_;
  const DiagnosticHandler diagnostic_;
  const std::shared_ptr<SerialQueue> mainQueue_;
  const HelperWirelessProtocolSession::Environment sessionEnvironment_;
  std::shared_ptr<HelperWirelessProtocolSession> active_;
};

}  // namespace lq
