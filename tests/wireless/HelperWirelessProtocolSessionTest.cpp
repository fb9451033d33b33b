// The wireless protocol session and its manager over scripted streams on virtual time: the
// hello, replies and their bound, the hello deadline and the time checks, every terminal reason,
// and the manager's one active session with its owner token. Then on real queues: a stream that
// ends while its session is being made, at each step of the start and at random.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "diagnostics/SharedSupportDiagnosticsScope.h"
#include "input/testing/RecordingInputEventSink.h"
#include "input/testing/SampleHelperInformation.h"
#include "platform/testing/VirtualTime.h"
#include "protocol/LumiquillProtocolCodec.h"
#include "wireless/HelperWirelessProtocolSession.h"
#include "wireless/testing/ScriptedStream.h"

namespace lq {
namespace {

using namespace std::chrono_literals;
using lq::testing::ScriptedStream;
using Kind = WirelessRuntimeDiagnosticEvent::Kind;
using Reason = HelperSessionDiagnosticReason;

constexpr std::uint64_t kSession = 0x5EED;
const Bytes kApp(32, 0xA1);
const Bytes kOtherApp(32, 0xB2);

class SessionTest : public ::testing::Test {
 public:
  void SetUp() override {
    HelperWirelessProtocolSession::Environment environment;
    environment.makeQueue = [this](std::string label) {
      labels_.push_back(label);
      return scheduler_.makeQueue(std::move(label));
    };
    environment.clock = &scheduler_.clock();
    environment.helperInformation = [this] { return information_; };
    environment.supportDiagnostics = commands_;
    manager_ = HelperWirelessProtocolSessionManager::make(
        engine_, owner_, [] { return std::uint64_t{0x721F}; }, [] { return true; },
        [this](const WirelessRuntimeDiagnosticEvent& e) { events_.push_back(e.description()); }, main_, environment);
  }

  void run() { scheduler_.runUntilIdle(); }

  template <class F>
  auto onMain(F f) {
    decltype(f()) result{};
    main_->sync([&] { result = f(); });
    return result;
  }

  // Offers `stream` as the App `peer`'s connection; counts the callbacks.
  bool offer(const std::shared_ptr<ScriptedStream>& stream, const Bytes& peer = kApp) {
    bool accepted = onMain([&] {
      return manager_->accept(
          {peer, stream, std::nullopt}, [this] { ++activeCalls_; }, [this] { ++stopCalls_; });
    });
    run();
    return accepted;
  }

  Bytes frame(LumiquillProtocolMessage message) {
    auto encoded = LumiquillProtocolCodec::encode({kSession, sequence_++, 1000, std::move(message)});
    EXPECT_TRUE(encoded.ok());
    return encoded.ok() ? *encoded : Bytes{};
  }
  Bytes hello(std::uint32_t heartbeatMilliseconds = 1000) {
    return frame(LumiquillHello{0x7BFF, 4096, heartbeatMilliseconds});
  }
  static Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }

  void arrive(const std::shared_ptr<ScriptedStream>& stream, Bytes bytes) {
    ASSERT_TRUE(stream->deliver(std::move(bytes))) << "no receive was pending";
    run();
  }

  // The message types of the frames the session wrote.
  static std::vector<std::uint16_t> writtenTypes(const std::shared_ptr<ScriptedStream>& stream) {
    std::vector<std::uint16_t> types;
    for (const Bytes& block : stream->sentBlocks()) {
      auto header = LumiquillProtocolCodec::decodeHeader(block, 4096);
      types.push_back(header.ok() ? header->messageType : 0xFFFF);
    }
    return types;
  }

  static LumiquillProtocolMessage messageOf(const Bytes& block) {
    auto decoded = LumiquillProtocolCodec::decode(block, 4096);
    EXPECT_TRUE(decoded.ok());
    return decoded.ok() ? decoded->message : LumiquillProtocolMessage{};
  }

  static std::string terminated(Reason reason) {
    return WirelessRuntimeDiagnosticEvent::protocolTerminated(reason).description();
  }
  static std::string text(Kind kind) { return WirelessRuntimeDiagnosticEvent(kind).description(); }

  static constexpr std::uint16_t kAck = 0x0002, kPong = 0x0201, kDisconnect = 0x02FF, kInfo = 0x0300;

  SharedSupportDiagnosticsScope supportScope_;
  testing::VirtualScheduler scheduler_;
  std::shared_ptr<testing::VirtualQueue> main_ = scheduler_.makeMainQueue();
  std::shared_ptr<lq::testing::RecordingInputEventSink> sink_ =
      std::make_shared<lq::testing::RecordingInputEventSink>();
  std::shared_ptr<SafeInputEngine> engine_ = std::make_shared<SafeInputEngine>(sink_, true, nullptr);
  std::shared_ptr<HelperCurrentInputOwner> owner_ = std::make_shared<HelperCurrentInputOwner>();
  std::shared_ptr<SupportDiagnostics> commands_ = std::make_shared<SupportDiagnostics>();
  std::optional<LumiquillHelperInformation> information_;
  std::shared_ptr<HelperWirelessProtocolSessionManager> manager_;
  std::vector<std::string> labels_;
  std::vector<std::string> events_;
  int activeCalls_ = 0;
  int stopCalls_ = 0;
  std::uint64_t sequence_ = 1;
};

// MARK: Running a session

TEST_F(SessionTest, TheHelloActivatesTheSessionAndInputFlows) {
  information_ = lq::testing::sampleHelperInformation();
  auto stream = std::make_shared<ScriptedStream>();
  ASSERT_TRUE(offer(stream));
  EXPECT_EQ(labels_, std::vector<std::string>{"Lumiquill.Helper.Wireless.Protocol"});
  EXPECT_TRUE(owner_->token()) << "the session holds the owner token";
  EXPECT_TRUE(stream->hasPendingReceive());

  arrive(stream, hello());
  EXPECT_EQ(activeCalls_, 1);
  EXPECT_EQ(events_, std::vector{text(Kind::protocolHelloActive)});
  EXPECT_EQ(writtenTypes(stream), (std::vector<std::uint16_t>{kAck, kInfo}));
  auto first = messageOf(stream->sentBlocks()[0]);
  const auto* ack = std::get_if<LumiquillHelloAcknowledgement>(&first);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->capabilities, 0x721Fu & 0x7BFF);

  arrive(stream, join({frame(LumiquillPointerDelta{256 * 3, -256 * 2}), frame(LumiquillButtonState{1, 1, 1}),
                       frame(LumiquillButtonState{0, 1, 1})}));
  EXPECT_EQ(sink_->events(),
            (std::vector{InputSinkEvent::pointer(3, -2, {}), InputSinkEvent::button(InputButton::left, true, 1),
                         InputSinkEvent::button(InputButton::left, false, 1)}));
  arrive(stream, frame(LumiquillPing{77}));
  EXPECT_EQ(writtenTypes(stream).back(), kPong);

  for (std::uint64_t i = 0; i < 6; ++i) {  // pings keep it alive past the hello deadline
    scheduler_.advance(1s);
    arrive(stream, frame(LumiquillPing{100 + i}));
  }
  EXPECT_EQ(activeCalls_, 1);
  EXPECT_TRUE(manager_->activeSession());
  EXPECT_EQ(stopCalls_, 0);
}

TEST_F(SessionTest, NoHelloWithinFiveSecondsStopsWithoutWritingAndReleasesInput) {
  auto stream = std::make_shared<ScriptedStream>();
  ASSERT_TRUE(offer(stream));
  scheduler_.advance(4'999'999us);
  EXPECT_EQ(stream->cancelCount(), 0);
  scheduler_.advance(1us);
  EXPECT_TRUE(stream->sentBlocks().empty()) << "the disconnect the input session built is not written";
  EXPECT_EQ(stream->cancelCount(), 1);
  EXPECT_EQ(events_, std::vector{terminated(Reason::handshakeTimeout)});
  EXPECT_TRUE(engine_->interruption()) << "input was released";
  EXPECT_FALSE(owner_->token());
  EXPECT_EQ(stopCalls_, 1);
  EXPECT_FALSE(manager_->activeSession());
}

// The input session's hello time-out counts from when the session was made; the deadline task
// from when it started. When the start comes late, the housekeeping tick reaches the time-out
// first, and the deadline still wins: nothing is written.
TEST_F(SessionTest, TheDeadlineWinsOverTheTickWhenTheStartCameLate) {
  auto stream = std::make_shared<ScriptedStream>();
  bool accepted = onMain([&] { return manager_->accept({kApp, stream, std::nullopt}, nullptr, nullptr); });
  ASSERT_TRUE(accepted);
  scheduler_.clock().advance(400ms);  // the start task runs 0.4 s after the session was made
  run();
  scheduler_.advance(4'750ms);  // a tick at 4.75 s after the start: 5.15 s after construction
  EXPECT_TRUE(stream->sentBlocks().empty());
  EXPECT_EQ(events_, std::vector{terminated(Reason::handshakeTimeout)});

  // So does a chunk that arrives after the time-out but before the deadline task.
  events_.clear();
  auto late = std::make_shared<ScriptedStream>();
  ASSERT_TRUE(onMain([&] { return manager_->accept({kApp, late, std::nullopt}, nullptr, nullptr); }));
  scheduler_.clock().advance(5'100ms);
  run();
  arrive(late, hello());
  EXPECT_TRUE(late->sentBlocks().empty());
  EXPECT_EQ(events_, std::vector{terminated(Reason::handshakeTimeout)});
}

TEST_F(SessionTest, ZeroBytesEndTheSessionAsPeerReceiveEnd) {
  auto stream = std::make_shared<ScriptedStream>();
  ASSERT_TRUE(offer(stream));
  arrive(stream, hello());
  events_.clear();
  arrive(stream, Bytes{});
  EXPECT_EQ(events_, (std::vector{text(Kind::protocolReceiveFailure), terminated(Reason::peerReceiveEnd)}));
  run();
  EXPECT_EQ(stopCalls_, 1);
}

TEST_F(SessionTest, EveryOtherEndingHasItsReason) {
  struct Case {
    const char* name;
    void (*end)(SessionTest&, ScriptedStream&);
    std::vector<std::string> events;
  };
  static const StreamError kReset{net::NetError::posix(ECONNRESET)};
  const Case cases[] = {
      {"receive error",
       [](SessionTest& t, ScriptedStream& s) { s.deliverError(kReset), t.run(); },
       {text(Kind::protocolReceiveFailure), terminated(Reason::transportFailed)}},
      {"stream ends with an error",
       [](SessionTest& t, ScriptedStream& s) { s.terminate(kReset), t.run(); },
       {text(Kind::protocolReceiveFailure), terminated(Reason::transportFailed)}},
      {"stream ends in order",
       [](SessionTest& t, ScriptedStream& s) { s.terminate(std::nullopt), t.run(); },
       {text(Kind::protocolReceiveFailure), terminated(Reason::peerReceiveEnd)}},
      {"send error",
       [](SessionTest& t, ScriptedStream& s) {
         s.setSendError(kReset);
         s.deliver(t.frame(LumiquillPing{1}));
         t.run();
       },
       {text(Kind::protocolSendFailure), terminated(Reason::write)}},
      {"replaced",
       [](SessionTest& t, ScriptedStream&) { t.onMain([&] { return t.manager_->retainOnly(std::nullopt), 0; }); },
       {terminated(Reason::stopped), text(Kind::protocolOwnerReplaced)}},
  };
  for (const Case& c : cases) {
    auto stream = std::make_shared<ScriptedStream>();
    sequence_ = 1;
    ASSERT_TRUE(offer(stream)) << c.name;
    arrive(stream, hello());
    events_.clear();
    c.end(*this, *stream);
    EXPECT_EQ(events_, c.events) << c.name;
    EXPECT_GE(stream->cancelCount(), 1) << c.name;
    EXPECT_FALSE(owner_->token()) << c.name;
    // A late end of the stream changes nothing.
    stream->terminate(std::nullopt);
    run();
    EXPECT_EQ(events_, c.events) << c.name;
  }
}

TEST_F(SessionTest, ADisconnectDrainsTheRepliesBeforeIt) {
  auto stream = std::make_shared<ScriptedStream>();
  ASSERT_TRUE(offer(stream));
  stream->holdSends(true);
  arrive(stream, join({hello(), frame(LumiquillPing{1}), frame(LumiquillPing{2}), frame(LumiquillDisconnect{0, 0})}));
  EXPECT_EQ(stream->sentBlocks().size(), 1u) << "one write in flight";
  EXPECT_FALSE(stream->hasPendingReceive()) << "no receive after the goodbye";
  for (int i = 0; i < 3; ++i) {
    stream->releaseSends(1);
    run();
  }
  EXPECT_EQ(writtenTypes(stream), (std::vector<std::uint16_t>{kAck, kPong, kPong}));
  EXPECT_EQ(stream->cancelCount(), 1);
  EXPECT_EQ(events_.back(), terminated(Reason::peerDisconnect));
}

TEST_F(SessionTest, RepliesBeyondSixteenQueuedFramesStopTheSessionAndNoneIsQueued) {
  auto stream = std::make_shared<ScriptedStream>();
  ASSERT_TRUE(offer(stream));
  arrive(stream, hello());
  stream->holdSends(true);
  arrive(stream, frame(LumiquillPing{0}));  // in flight, not queued
  Bytes sixteen;
  for (int i = 1; i <= 16; ++i) sixteen = join({sixteen, frame(LumiquillPing{static_cast<std::uint64_t>(i)})});
  arrive(stream, sixteen);
  EXPECT_EQ(stream->cancelCount(), 0) << "16 queued frames are allowed";
  arrive(stream, frame(LumiquillPing{17}));
  EXPECT_EQ(events_.back(), terminated(Reason::queue));
  stream->releaseSends();
  run();
  EXPECT_EQ(stream->sentBlocks().size(), 2u) << "queued frames are dropped, not written";
}

TEST_F(SessionTest, SilenceAfterTheHelloIsAHeartbeatTimeout) {
  auto stream = std::make_shared<ScriptedStream>();
  ASSERT_TRUE(offer(stream));
  arrive(stream, join({hello(250), frame(LumiquillButtonState{1, 1, 1})}));
  ASSERT_EQ(sink_->pressedButtons(), InputButtonSet{InputButton::left});
  events_.clear();
  scheduler_.advance(1s);
  ASSERT_EQ(writtenTypes(stream).back(), kDisconnect);
  EXPECT_EQ(std::get<LumiquillDisconnect>(messageOf(stream->sentBlocks().back())).reason, 2);
  EXPECT_EQ(events_, (std::vector{text(Kind::protocolHeartbeatTimeout), terminated(Reason::heartbeatTimeout)}));
  EXPECT_TRUE(sink_->isQuiescent()) << "the held button was released";
}

TEST_F(SessionTest, ASequenceFailureIsReportedWithItsNumbers) {
  auto stream = std::make_shared<ScriptedStream>();
  ASSERT_TRUE(offer(stream));
  arrive(stream, hello());
  events_.clear();
  sequence_ = 9;
  arrive(stream, frame(LumiquillPing{1}));
  EXPECT_EQ(events_, (std::vector{WirelessRuntimeDiagnosticEvent::protocolSequenceFailure(
                                      HelperProtocolSequenceDiagnostic::sequenceViolation(2, 9))
                                      .description(),
                                  terminated(Reason::sequence)}));
  EXPECT_EQ(writtenTypes(stream).back(), kDisconnect);
}

// MARK: The manager

TEST_F(SessionTest, AnotherAppIsRefusedWhileASessionRuns) {
  auto first = std::make_shared<ScriptedStream>();
  ASSERT_TRUE(offer(first));
  arrive(first, hello());
  events_.clear();
  auto second = std::make_shared<ScriptedStream>();
  EXPECT_FALSE(offer(second, kOtherApp));
  EXPECT_EQ(second->cancelCount(), 1);
  EXPECT_EQ(events_, std::vector{text(Kind::protocolOwnerRejected)});
  EXPECT_EQ(first->cancelCount(), 0);
  arrive(first, frame(LumiquillPointerDelta{256, 0}));
  EXPECT_EQ(sink_->events().back(), InputSinkEvent::pointer(1, 0, {}));
}

TEST_F(SessionTest, TheSameAppConnectingAgainReplacesItsSession) {
  auto first = std::make_shared<ScriptedStream>();
  ASSERT_TRUE(offer(first));
  arrive(first, hello());
  events_.clear();
  auto second = std::make_shared<ScriptedStream>(CurrentTransportKind::awdl);
  ASSERT_TRUE(offer(second));
  EXPECT_EQ(first->cancelCount(), 1);
  EXPECT_EQ(events_, (std::vector{terminated(Reason::stopped), text(Kind::protocolOwnerReplaced)}));
  EXPECT_EQ(stopCalls_, 0) << "the replaced session's stop is not forwarded";
  sequence_ = 1;
  arrive(second, hello());
  EXPECT_EQ(activeCalls_, 2);
  EXPECT_EQ(manager_->activeSession()->stream(), second);
}

TEST_F(SessionTest, RetainOnlyAndCableReplacement) {
  auto stream = std::make_shared<ScriptedStream>();
  ASSERT_TRUE(offer(stream));
  onMain([&] { return manager_->retainOnly(kApp), 0; });
  EXPECT_TRUE(manager_->activeSession()) << "its own identity keeps it";
  onMain([&] { return manager_->retainOnly(kOtherApp), 0; });
  EXPECT_FALSE(manager_->activeSession());
  EXPECT_EQ(stream->cancelCount(), 1);
  events_.clear();
  onMain([&] { return manager_->stopForCableReplacement(), 0; });
  EXPECT_TRUE(events_.empty()) << "nothing to stop, nothing said";

  auto next = std::make_shared<ScriptedStream>();
  ASSERT_TRUE(offer(next));
  onMain([&] { return manager_->stopForCableReplacement(), 0; });
  EXPECT_EQ(events_, (std::vector{terminated(Reason::stopped), text(Kind::protocolOwnerReplaced)}));
  EXPECT_FALSE(owner_->token());
}

TEST_F(SessionTest, StreamsThatEndedOrMeetAHeldOwnerAreRefused) {
  auto ended = std::make_shared<ScriptedStream>();
  ended->terminate(std::nullopt);
  EXPECT_FALSE(offer(ended));
  EXPECT_EQ(events_, std::vector{text(Kind::selectionStaleStandbyRejected)});

  events_.clear();
  ASSERT_TRUE(owner_->claim(Uuid::random()));  // a cable session drives input
  auto refused = std::make_shared<ScriptedStream>();
  EXPECT_FALSE(offer(refused));
  EXPECT_EQ(refused->cancelCount(), 1);
  EXPECT_EQ(events_, std::vector{text(Kind::protocolOwnerRejected)});
  EXPECT_FALSE(manager_->activeSession());
  EXPECT_EQ(activeCalls_ + stopCalls_, 0);
}

TEST_F(SessionTest, TheCallersStopArrivesOnTheMainQueueAfterTheSessionEnded) {
  auto stream = std::make_shared<ScriptedStream>();
  bool stoppedOnMain = false;
  ASSERT_TRUE(onMain([&] {
    return manager_->accept({kApp, stream, std::nullopt}, nullptr, [&] { stoppedOnMain = main_->isCurrent(); });
  }));
  run();
  stream->terminate(std::nullopt);
  run();
  EXPECT_TRUE(stoppedOnMain);
  EXPECT_FALSE(manager_->activeSession());
}

// MARK: On real queues

// A live stream that ends itself, from a thread of its own, at one step of its session's start.
class StreamEndingDuringTheStart final : public AuthenticatedOrderedByteStream {
 public:
  enum class Step {
    beforeTheOffer,           // already over when offered
    afterTheFirstCheck,       // just after the manager's first look found it live
    afterTheSecondCheck,      // just after the manager's look before making the session
    asTheHandlerIsInstalled,  // the session's queue has handled the end before accept() goes on
    beforeTheStartTask,       // the end is queued on the session's queue before its start task
    atTheFirstReceive,        // the end answers the first receive
  };

  StreamEndingDuringTheStart(Step step, std::function<void()> waitForTheSessionsStop)
      : step_(step), waitForTheSessionsStop_(std::move(waitForTheSessionsStop)) {
    if (step_ == Step::beforeTheOffer) inner_->terminate(std::nullopt);
  }

  CurrentTransportKind currentTransportKind() const override { return inner_->currentTransportKind(); }
  TerminationHandler onTermination() const override { return inner_->onTermination(); }
  void setOnTermination(TerminationHandler handler) override {
    inner_->setOnTermination(std::move(handler));
    if (step_ == Step::asTheHandlerIsInstalled) {
      endElsewhere();
      waitForTheSessionsStop_();
    } else if (step_ == Step::beforeTheStartTask) {
      endElsewhere();
    }
  }
  bool isTerminated() const override {
    bool terminated = inner_->isTerminated();
    int check = ++checks_;
    if ((step_ == Step::afterTheFirstCheck && check == 1) || (step_ == Step::afterTheSecondCheck && check == 2))
      endElsewhere();
    return terminated;
  }
  void send(Bytes bytes, SendCompletion completion) override { inner_->send(std::move(bytes), std::move(completion)); }
  void receive(std::ptrdiff_t minimum, std::ptrdiff_t maximum, ReceiveCompletion completion) override {
    inner_->receive(minimum, maximum, std::move(completion));
    if (step_ == Step::atTheFirstReceive && ++receives_ == 1) endElsewhere();
  }
  void cancel() override { inner_->cancel(); }

  int cancelCount() const { return inner_->cancelCount(); }

 private:
  // As a real stream's connection queue would report it.
  void endElsewhere() const {
    std::thread([inner = inner_] { inner->terminate(std::nullopt); }).join();
  }

  const Step step_;
  const std::function<void()> waitForTheSessionsStop_;
  const std::shared_ptr<ScriptedStream> inner_ = std::make_shared<ScriptedStream>();
  mutable std::atomic<int> checks_{0};
  std::atomic<int> receives_{0};
};

// The manager on a real main queue, its sessions on real queues with the system clock.
class SessionOnRealQueuesTest : public ::testing::Test {
 public:
  void SetUp() override {
    HelperWirelessProtocolSession::Environment environment;
    environment.makeQueue = [this](std::string label) {
      auto queue = makeSerialQueue(std::move(label));
      if (holdNextSessionQueue_.exchange(false)) queue->async([gate = gate_] { gate.wait(); });
      lastSessionQueue_ = queue;  // on the main queue, like every session's making
      return queue;
    };
    environment.helperInformation = [] { return std::optional<LumiquillHelperInformation>(); };
    environment.supportDiagnostics = std::make_shared<SupportDiagnostics>();
    manager_ = HelperWirelessProtocolSessionManager::make(
        engine_, owner_, [] { return std::uint64_t{0x721F}; }, [] { return true; },
        [this](const WirelessRuntimeDiagnosticEvent& e) { record(e); }, main_, environment);
  }
  void TearDown() override {
    release_.set_value();
    onMain([&] { manager_->stopForCableReplacement(); });
    onMain([] {});  // what that stop posted has run
  }

  void onMain(const std::function<void()>& work) { ASSERT_TRUE(main_->sync(work)); }

  // Offers the stream as `peer`'s connection; each stop the caller is told of is counted.
  bool offer(const std::shared_ptr<AuthenticatedOrderedByteStream>& stream, const Bytes& peer) {
    bool accepted = false;
    onMain([&] {
      accepted = manager_->accept(
          {peer, stream, std::nullopt}, [this] { ++activeCalls_; },
          [this] {
            std::lock_guard lock(mutex_);
            ++stopCalls_;
            changed_.notify_all();
          });
    });
    return accepted;
  }

  // Each waits at most 2 s for its count: stops the callers were told of, ends the sessions
  // reported.
  bool waitForStops(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 2s, [&] { return stopCalls_ >= count; });
  }
  bool waitForTerminatedEvents(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 2s, [&] { return terminatedEvents_ >= count; });
  }
  int stopCalls() {
    std::lock_guard lock(mutex_);
    return stopCalls_;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  bool hasActiveSession() {
    bool active = false;
    onMain([&] { active = manager_->activeSession() != nullptr; });
    return active;
  }
  // The next App is taken, and its session runs.
  void expectTheNextAppIsAccepted(const char* label) {
    auto next = std::make_shared<ScriptedStream>();
    bool accepted = false;
    onMain([&] { accepted = manager_->accept({kOtherApp, next, std::nullopt}, nullptr, nullptr); });
    EXPECT_TRUE(accepted) << label;
    EXPECT_TRUE(hasActiveSession()) << label;
    onMain([&] { manager_->stopForCableReplacement(); });
  }

  void record(const WirelessRuntimeDiagnosticEvent& event) {
    std::lock_guard lock(mutex_);
    if (event.kind() == Kind::protocolTerminated) ++terminatedEvents_;
    events_.push_back(event.description());
    changed_.notify_all();
  }

  SharedSupportDiagnosticsScope supportScope_;
  std::shared_ptr<SerialQueue> main_ = makeSerialQueue("test.main");
  std::shared_ptr<lq::testing::RecordingInputEventSink> sink_ =
      std::make_shared<lq::testing::RecordingInputEventSink>();
  std::shared_ptr<SafeInputEngine> engine_ = std::make_shared<SafeInputEngine>(sink_, true, nullptr);
  std::shared_ptr<HelperCurrentInputOwner> owner_ = std::make_shared<HelperCurrentInputOwner>();
  std::shared_ptr<HelperWirelessProtocolSessionManager> manager_;
  std::atomic<bool> holdNextSessionQueue_{false};
  std::shared_ptr<SerialQueue> lastSessionQueue_;
  std::promise<void> release_;
  std::shared_future<void> gate_ = release_.get_future().share();
  std::atomic<int> activeCalls_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  int stopCalls_ = 0;
  int terminatedEvents_ = 0;
  std::vector<std::string> events_;
};

TEST_F(SessionOnRealQueuesTest, AStreamEndingAtAnyStepOfTheStartReachesTheCallerOnceAndFreesTheManager) {
  using Step = StreamEndingDuringTheStart::Step;
  struct Case {
    const char* name;
    Step step;
    bool accepted;  // a session was made (and its end must be told)
  };
  const Case cases[] = {
      {"before the offer", Step::beforeTheOffer, false},
      {"after the first check", Step::afterTheFirstCheck, false},
      {"after the second check", Step::afterTheSecondCheck, true},
      {"as the handler is installed", Step::asTheHandlerIsInstalled, true},
      {"before the start task", Step::beforeTheStartTask, true},
      {"at the first receive", Step::atTheFirstReceive, true},
  };
  int told = 0;
  int terminated = 0;
  for (const Case& c : cases) {
    if (c.step == Step::beforeTheStartTask) holdNextSessionQueue_ = true;
    // The end was queued on the session's queue before this returns; once that queue has run
    // it, the session has stopped.
    auto stream = std::make_shared<StreamEndingDuringTheStart>(c.step, [this] { lastSessionQueue_->sync([] {}); });
    EXPECT_EQ(offer(stream, kApp), c.accepted) << c.name;
    if (c.step == Step::beforeTheStartTask) {
      release_.set_value();
      release_ = std::promise<void>();
      gate_ = release_.get_future().share();
    }
    if (c.accepted) {
      ++told;
      ++terminated;
      EXPECT_TRUE(waitForStops(told)) << c.name << ": the caller never heard that the connection closed";
      EXPECT_TRUE(waitForTerminatedEvents(terminated)) << c.name;
    }
    EXPECT_GE(stream->cancelCount(), 1) << c.name;
    EXPECT_FALSE(hasActiveSession()) << c.name << ": a stopped session stays active";
    EXPECT_FALSE(owner_->token()) << c.name;
    expectTheNextAppIsAccepted(c.name);
    ++terminated;  // the next App's session, stopped for the cable
    ASSERT_TRUE(waitForTerminatedEvents(terminated)) << c.name;
    EXPECT_EQ(stopCalls(), told) << c.name << ": told exactly once";
  }
  EXPECT_EQ(activeCalls_, 0);
  for (const std::string& event : events())
    EXPECT_NE(event, WirelessRuntimeDiagnosticEvent(Kind::protocolOwnerRejected).description());
}

// Many sessions against streams that end at the same moment from another thread, alternating
// two Apps: every session that was made is told as stopped, and no App is ever refused for a
// session that is over. (A thread-sanitizer run checks the same for races.)
TEST_F(SessionOnRealQueuesTest, SessionsAgainstStreamsThatEndAtOnce) {
  constexpr int kRounds = 300;
  int told = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto stream = std::make_shared<ScriptedStream>();
    std::atomic<bool> go{false};
    std::thread ender([&] {
      while (!go.load()) std::this_thread::yield();
      stream->terminate(std::nullopt);
    });
    bool accepted = false;
    onMain([&] {
      go = true;
      accepted = manager_->accept(
          {round % 2 ? kOtherApp : kApp, stream, std::nullopt}, nullptr, [this] {
            std::lock_guard lock(mutex_);
            ++stopCalls_;
            changed_.notify_all();
          });
    });
    ender.join();
    if (accepted) {
      ++told;
      ASSERT_TRUE(waitForStops(told)) << "round " << round << ": the stop was lost";
    }
    ASSERT_FALSE(hasActiveSession()) << "round " << round;
  }
  for (const std::string& event : events())
    ASSERT_NE(event, WirelessRuntimeDiagnosticEvent(Kind::protocolOwnerRejected).description());
  EXPECT_EQ(stopCalls(), told);
  expectTheNextAppIsAccepted("after the probe");
}

}  // namespace
}  // namespace lq
