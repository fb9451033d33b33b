// End to end on loopback: test Apps with their own certificates connect to the running
// wireless side over real TLS, authenticate, speak the input protocol, and their commands
// arrive as posted events.

#include <gtest/gtest.h>

#include "WirelessEndToEndFixture.h"
#include "input/testing/RecordingInputEventSink.h"

namespace lq {
namespace {

using namespace std::chrono_literals;
using testing::TestApp;
using Kind = WirelessRuntimeDiagnosticEvent::Kind;

// Forwards to a recording sink and lets the test wait for the events.
class ObservedSink final : public InputEventSink {
 public:
  InputEventSinkResult send(const InputSinkEvent& event) override {
    auto result = recording_.send(event);
    std::lock_guard lock(mutex_);
    changed_.notify_all();
    return result;
  }
  // The posted events once there are at least `count`, or what there is after the time-out.
  std::vector<InputSinkEvent> waitForEvents(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return recording_.postedCount() >= count; });
    return recording_.events();
  }
  lq::testing::RecordingInputEventSink& recording() { return recording_; }

 private:
  lq::testing::RecordingInputEventSink recording_;
  std::mutex mutex_;
  std::condition_variable changed_;
};

class WirelessEndToEndTest : public ::testing::Test, protected testing::WirelessEndToEndFixture {
 protected:
  void SetUp() override {
    storeRecords({recordFor(phone_.certificateDER)});
  }
  void TearDown() override { stopWireless(); }

  std::shared_ptr<ObservedSink> sink_ = std::make_shared<ObservedSink>();
  net::testing::TestCredential phone_ = TestApp::makeCredential("Phone");
};

TEST_F(WirelessEndToEndTest, ATrustedAppMovesThePointerAndClicks) {
  startWireless(sink_);
  auto app = TestApp::connect(helperAddress(), phone_, {.expectedHelperCertificate = helperIdentity().certificateDER()});
  ASSERT_TRUE(app);
  auto hello = app->authenticate("Phone");
  ASSERT_TRUE(hello) << "the helper answers the App's hello";
  EXPECT_EQ(hello->displayName, "E2E Mac");
  ASSERT_TRUE(app->sendHello());
  auto ack = app->receiveHelloAcknowledgement();
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->status, 0);
  EXPECT_EQ(ack->capabilities, kCapabilities & MacInputSession::capabilityMask);
  ASSERT_TRUE(diagnostics_.waitFor(WirelessRuntimeDiagnosticEvent(Kind::protocolHelloActive)));

  ASSERT_TRUE(app->movePointer(5, -3));
  ASSERT_TRUE(app->click());
  auto events = sink_->waitForEvents(3);
  EXPECT_EQ(events, (std::vector{InputSinkEvent::pointer(5, -3, {}), InputSinkEvent::button(InputButton::left, true, 1),
                                 InputSinkEvent::button(InputButton::left, false, 1)}));

  ASSERT_TRUE(app->ping(9));
  auto pong = app->receivePong();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->nonce, 9u);
  EXPECT_FALSE(app->helperInformation().empty()) << "the status record is announced";

  ASSERT_TRUE(app->disconnect());
  EXPECT_TRUE(app->waitForClose());
  EXPECT_TRUE(diagnostics_.waitFor(WirelessRuntimeDiagnosticEvent::protocolTerminated(HelperSessionDiagnosticReason::peerDisconnect)));
  EXPECT_EQ(sink_->recording().postedCount(), 3u);
}

TEST_F(WirelessEndToEndTest, ScrollingWithMomentumActionsAndReleaseAllArrive) {
  startWireless(sink_);
  auto app = helloApp(phone_);
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->setButtons(2, 2));  // scrolling with the right button held
  ASSERT_TRUE(app->scrollSeriesWithMomentum(0, 4, 2, 7));
  ASSERT_TRUE(app->setButtons(0, 2));
  ASSERT_TRUE(app->action(LumiquillActionSlot::firstTwoFingerAction + 4));  // history back, no button held
  ASSERT_TRUE(app->setButtons(1, 1));
  ASSERT_TRUE(app->releaseAll());
  ASSERT_TRUE(app->ping(1));
  ASSERT_TRUE(app->receivePong()) << diagnostics_.text();  // everything before the ping has been handled  // everything before the ping has been handled
  auto events = sink_->recording().events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), InputSinkEvent::button(InputButton::right, true, 1));
  std::size_t scrolls = std::count_if(events.begin(), events.end(),
                                      [](const InputSinkEvent& e) { return e.kind() == InputSinkEvent::Kind::scroll; });
  EXPECT_GE(scrolls, 6u);
  EXPECT_TRUE(std::find(events.begin(), events.end(),
                        InputSinkEvent::twoFingerAction(LumiquillTwoFingerAction::historyBack)) != events.end());
  EXPECT_TRUE(sink_->recording().isQuiescent()) << "release all lets go of everything";
}

TEST_F(WirelessEndToEndTest, AnUntrustedAppIsRefusedInTheHandshake) {
  startWireless(sink_);
  auto stranger = TestApp::makeCredential("Stranger");
  auto app = TestApp::connect(helperAddress(), stranger);
  ASSERT_TRUE(app) << "the App's side of the TLS 1.3 handshake finishes before the helper judges it";
  EXPECT_FALSE(app->authenticate("Stranger")) << "it learns of the refusal on its first read";
  EXPECT_TRUE(app->waitForClose());
  listenerQueue_->sync([] {});
  EXPECT_EQ(runtime_->connectionCount(), 0u);
  main_.queue()->sync([this] { EXPECT_FALSE(manager_->activeSession()); });

  // A revoked App too.
  storeRecords({recordFor(phone_.certificateDER, TrustRecordState::revoked)});
  auto revoked = TestApp::connect(helperAddress(), phone_);
  ASSERT_TRUE(revoked);
  EXPECT_FALSE(revoked->authenticate("Phone"));
  EXPECT_TRUE(sink_->recording().events().empty());
}

TEST_F(WirelessEndToEndTest, AnAppThatStaysSilentIsDropped) {
  startWireless(sink_, 300ms);  // the 10 s limit itself is checked on virtual time
  auto app = TestApp::connect(helperAddress(), phone_);
  ASSERT_TRUE(app);
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(app->waitForClose());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
  EXPECT_FALSE(app->receiveHelperHello(100ms));
  listenerQueue_->sync([] {});
  EXPECT_EQ(runtime_->connectionCount(), 0u);
}

TEST_F(WirelessEndToEndTest, ASecondConnectionOfTheSameAppReplacesTheFirst) {
  startWireless(sink_);
  auto first = helloApp(phone_);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->movePointer(1, 0));
  sink_->waitForEvents(1);

  auto second = helloApp(phone_);
  ASSERT_TRUE(second) << "the same App over a second connection";
  EXPECT_TRUE(first->waitForClose()) << "the first connection is closed";
  EXPECT_TRUE(diagnostics_.waitFor(WirelessRuntimeDiagnosticEvent(Kind::protocolOwnerReplaced)));
  EXPECT_EQ(diagnostics_.count(WirelessRuntimeDiagnosticEvent::protocolTerminated(HelperSessionDiagnosticReason::stopped)), 1u);

  ASSERT_TRUE(second->movePointer(0, 2));
  auto events = sink_->waitForEvents(2);
  EXPECT_EQ(events, (std::vector{InputSinkEvent::pointer(1, 0, {}), InputSinkEvent::pointer(0, 2, {})}));

  // The first connection's table entry went when it ended.
  EXPECT_TRUE(diagnostics_.waitFor(WirelessRuntimeDiagnosticEvent(Kind::protocolOwnerReplaced)));
  listenerQueue_->sync([] {});
  EXPECT_EQ(runtime_->connectionCount(), 1u);
}

}  // namespace
}  // namespace lq
