// The wireless protocol session and its manager over scripted streams on virtual time: the
// hello, replies and their bound, the hello deadline and the time checks, every terminal reason,
// and the manager's one active session with its owner token.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace lq
