// The input session over the primary cable connection on virtual time: its start with the
// input-owner token, reads, the bounded reply queue written one frame at a time, the drain
// after the session ends, the 250 ms tick, and the terminal reasons.

#include "DirectLinkConnectorHarness.h"

namespace lq::testing {
namespace {

class DirectLinkCableSessionTest : public DirectLinkConnectorHarness {
 protected:
  Bytes ping(std::uint64_t nonce) { return frame(LumiquillPing{nonce}); }
  static Bytes join(std::vector<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
};

TEST_F(DirectLinkCableSessionTest, TheHelloActivatesTheSessionAndArmsTheHealthCheckOnce) {
  CableAppIdentity app;
  start();
  deliver({cableResult("Phone")});
  // One failed attempt leaves a retry count that the active session clears.
  connection(0).moveTo(net::ConnectionState::failed(net::NetError::posix(ECONNRESET)));
  run();
  advance(250ms);
  auto& c = lastConnection();
  ready(c);
  prove(c, app);
  ASSERT_EQ(state().retryState.attemptsByEndpoint.size(), 1u);
  const auto generation = state().connectionGeneration;
  health_.clear();
  arrive(c, hello());
  arrive(c, ping(7));
  EXPECT_EQ(protocolTypes(c).front(), kAck);
  EXPECT_NE(std::find(protocolTypes(c).begin(), protocolTypes(c).end(), kPong), protocolTypes(c).end());
  EXPECT_EQ(health_, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{kHealthActive, generation}}))
      << "armed once, on the first active state";
  EXPECT_TRUE(state().retryState.attemptsByEndpoint.empty());
  // Capabilities offered: the provider's AND 0x7BFF.
  auto ack = LumiquillProtocolCodec::decode(c.sentContents().at(2), 4096);
  ASSERT_TRUE(ack.ok());
  EXPECT_EQ(std::get<LumiquillHelloAcknowledgement>(ack->message).capabilities & ~std::uint64_t{0x721F}, 0u);

  // An empty read without an end only asks for the next one.
  const auto reads = c.receiveRequests().size();
  arrive(c, {});
  EXPECT_EQ(c.receiveRequests().size(), reads + 1);
  EXPECT_TRUE(state().hasSession);
}

TEST_F(DirectLinkCableSessionTest, TheClaimSucceedsOnlyWhenPreparingFreedTheToken) {
  // Another connection (the wireless session) holds input.
  const Uuid wireless = Uuid::random();
  ASSERT_TRUE(owner_->claim(wireless));

  // Preparing that stops the wireless session and waits until it has released the token.
  coordinator_.onPrepare = [&] { owner_->release(wireless); };
  CableAppIdentity app;
  established(app);
  EXPECT_TRUE(state().hasSession);
  EXPECT_EQ(owner_->token(), state().inputOwnerToken);

  // Preparing that returns while the token is still held: the cable connection ends.
  made_.clear();
  browsers_.clear();
  capture_.sink().clear();
  coordinator_ = FakeCoordinator{};
  makeConnector();  // the old connector releases its token as it goes
  ASSERT_TRUE(owner_->claim(wireless));
  auto& c = established(app);
  EXPECT_EQ(coordinator_.count("prepare"), 1u) << "prepared before the claim";
  EXPECT_FALSE(state().hasPrimary);
  EXPECT_EQ(c.cancelCount(), 1);
  EXPECT_TRUE(logged("reason=stopped"));
  EXPECT_EQ(owner_->token(), wireless);
}

TEST_F(DirectLinkCableSessionTest, SixteenRepliesMayWaitAndOneMoreEndsTheConnection) {
  CableAppIdentity app;
  auto& c = established(app);
  c.holdSends(true);
  arrive(c, hello());
  ASSERT_TRUE(state().writeInFlight);
  std::vector<Bytes> pings;
  for (std::size_t i = state().pendingResponses; i < 16; ++i) pings.push_back(ping(i));
  arrive(c, join(pings));
  EXPECT_EQ(state().pendingResponses, 16u);
  EXPECT_TRUE(state().hasSession);
  const auto sent = c.sentContents().size();
  arrive(c, ping(99));
  EXPECT_FALSE(state().hasPrimary);
  EXPECT_TRUE(logged("DirectLink response queue exceeded bound generation=1"));
  EXPECT_EQ(levelOf("DirectLink response queue exceeded bound"), LogLevel::error);
  EXPECT_TRUE(logged("reason=queue"));
  EXPECT_EQ(c.sentContents().size(), sent) << "none of the new replies is sent";
}

TEST_F(DirectLinkCableSessionTest, RepliesAreWrittenOneAtATimeInOrder) {
  CableAppIdentity app;
  auto& c = established(app);
  c.holdSends(true);
  arrive(c, join({hello(), ping(1), ping(2)}));
  const auto before = c.sentContents().size();
  EXPECT_EQ(protocolTypes(c).size(), 1u) << "one write in flight";
  c.releaseSends();
  run();
  c.releaseSends();
  run();
  c.releaseSends();
  run();
  auto types = protocolTypes(c);
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types.front(), kAck);
  EXPECT_EQ(types.back(), kPong);
  EXPECT_GT(c.sentContents().size(), before);
}

// How a session ends, by what the App sends and when.
TEST_F(DirectLinkCableSessionTest, EachEndingHasItsReasonAndRetryDecision) {
  struct Case {
    const char* name;
    std::function<void(DirectLinkCableSessionTest&, ScriptedConnection&)> event;
    Reason reason;
    bool retried;
  };
  const std::vector<Case> cases = {
      {"no hello within 5 s (found by the tick)", [](auto& t, auto&) { t.advance(5s); }, Reason::handshakeTimeout,
       false},
      {"silent for three heartbeats after the hello",
       [](auto& t, auto& c) {
         t.arrive(c, t.hello());
         t.advance(3s);
       },
       Reason::heartbeatTimeout, true},
      {"the App says goodbye",
       [](auto& t, auto& c) {
         t.arrive(c, t.hello());
         t.arrive(c, t.frame(LumiquillDisconnect{0, 0}));
       },
       Reason::peerDisconnect, true},
      {"the end of the stream after bytes the session takes",
       [](auto& t, auto& c) {
         t.arrive(c, t.hello());
         t.arrive(c, t.frame(LumiquillPointerDelta{256, 0}), true);
       },
       Reason::peerReceiveEnd, true},
      {"the end of the stream after bytes that fail the session",
       [](auto& t, auto& c) {
         t.arrive(c, t.frame(LumiquillPointerDelta{256, 0}), true);
       },
       Reason::unexpected, false},
      {"a read error",
       [](auto& t, auto& c) {
         ASSERT_TRUE(c.completeReceive({std::nullopt, false, net::NetError::posix(ECONNRESET)}));
         t.run();
       },
       Reason::peerReceiveEnd, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    made_.clear();
    browsers_.clear();
    capture_.sink().clear();
    coordinator_ = FakeCoordinator{};
    makeConnector();
    CableAppIdentity app;
    auto& c = established(app);
    k.event(*this, c);
    EXPECT_FALSE(state().hasPrimary);
    EXPECT_TRUE(logged(std::string("reason=") + std::string(k.reason.rawValue())));
    EXPECT_EQ(logged("DirectLink retry scheduled"), k.retried);
    EXPECT_TRUE(sink_->isQuiescent());
  }
}

TEST_F(DirectLinkCableSessionTest, AFailedSessionStopsReadingDrainsItsRepliesThenEnds) {
  CableAppIdentity app;
  auto& c = established(app);
  c.holdSends(true);
  // Not a hello: the session fails and answers with a disconnect.
  arrive(c, frame(LumiquillPointerDelta{256, 0}));
  const auto reads = c.receiveRequests().size();
  EXPECT_TRUE(state().hasPrimary) << "its reply is still being written";
  EXPECT_EQ(c.pendingReceiveCount(), 0u) << "no further read";
  EXPECT_EQ(protocolTypes(c), std::vector<std::uint16_t>{kDisconnect});
  c.releaseSends();
  run();
  EXPECT_FALSE(state().hasPrimary);
  EXPECT_EQ(c.receiveRequests().size(), reads);
  EXPECT_TRUE(logged("reason=unexpected"));

  // A write error during the drain replaces the session's reason.
  made_.clear();
  browsers_.clear();
  capture_.sink().clear();
  makeConnector();
  auto& d = established(app);
  d.setSendError(net::NetError::posix(EPIPE));
  arrive(d, frame(LumiquillPointerDelta{256, 0}));
  EXPECT_FALSE(state().hasPrimary);
  EXPECT_TRUE(logged("DirectLink write failed generation=1"));
  EXPECT_TRUE(logged("reason=write"));
}

TEST_F(DirectLinkCableSessionTest, InputReachesTheEngineAndATeardownReleasesWhatIsHeld) {
  CableAppIdentity app;
  auto& c = established(app);
  arrive(c, join({hello(), frame(LumiquillButtonState{1, 1, 1}), frame(LumiquillPointerDelta{2560, 0})}));
  EXPECT_FALSE(sink_->pressedButtons().empty()) << "the left button is down";
  c.moveTo(net::ConnectionState::failed(net::NetError::posix(ENETDOWN)));
  run();
  EXPECT_TRUE(sink_->isQuiescent()) << "the teardown released the button";
}

}  // namespace
}  // namespace lq::testing
