// The App's identity proof on the primary cable connection, the decision that follows the
// acknowledgement, and device selection, on virtual time with a fake coordinator.

#include "DirectLinkConnectorHarness.h"

namespace lq::testing {
namespace {

class DirectLinkIdentityProofTest : public DirectLinkConnectorHarness {
 protected:
  // The primary connection to "Phone", ready and challenged.
  ScriptedConnection& challenged() {
    start();
    deliver({cableResult("Phone")});
    auto& c = lastConnection();
    ready(c);
    return c;
  }
};

TEST_F(DirectLinkIdentityProofTest, AProvenAppIsAcknowledgedReportedAndDrivesWhenNothingWasSelected) {
  CableAppIdentity app;  // announces no name
  auto& c = challenged();
  auto challenge = challengeOn(c);
  ASSERT_TRUE(challenge);
  const auto route = state().routeID;
  ASSERT_EQ(route, challenge->helperRouteGeneration()) << "the challenge carries the route ID";
  ASSERT_EQ(coordinator_.calls, std::vector<std::string>{"verified+ " + route->string()})
      << "the route is reported before the proof";
  EXPECT_EQ(c.receiveRequests().back().maximum, 512u);

  prove(c, app);
  auto ack = acknowledgementOn(c);
  ASSERT_TRUE(ack);
  EXPECT_TRUE(app.acceptsAcknowledgement(*ack, *challenge)) << "identity, route IDs and transcript hash";
  EXPECT_EQ(coordinator_.calls.at(1),
            "authenticated+ " + route->string() + " " + toHex(app.deviceIdentityID()).substr(0, 8) + " iPhone or iPad");
  EXPECT_EQ(coordinator_.calls.at(2), "prepare");
  const auto s = state();
  EXPECT_EQ(s.selectedIdentity, app.deviceIdentityID()) << "the connector takes the accepted identity as selected";
  EXPECT_TRUE(s.hasSession);
  EXPECT_TRUE(s.inputOwnerToken);
  EXPECT_EQ(owner_->token(), s.inputOwnerToken);
  EXPECT_EQ(c.receiveRequests().back().maximum, 16'384u) << "the session reads";
}

TEST_F(DirectLinkIdentityProofTest, AProofSplitOverSeveralReadsIsAssembled) {
  CableAppIdentity app("Ana's iPad");
  auto& c = challenged();
  Bytes answer = app.answer(*challengeOn(c));
  arrive(c, Bytes(answer.begin(), answer.begin() + 5));
  arrive(c, Bytes(answer.begin() + 5, answer.begin() + 40));
  arrive(c, Bytes(answer.begin() + 40, answer.end()));
  EXPECT_TRUE(acknowledgementOn(c));
  EXPECT_EQ(coordinator_.count("authenticated+"), 1u);
  EXPECT_TRUE(coordinator_.calls.at(1).ends_with(" Ana's iPad"));
}

// Every refused answer ends the primary with transportFailed: no acknowledgement, no
// authenticated App, and a retry with a fresh challenge.
TEST_F(DirectLinkIdentityProofTest, RefusedAnswersEndTheConnectionAndAreRetriedWithAFreshChallenge) {
  struct Case {
    const char* name;
    std::function<void(DirectLinkIdentityProofTest&, ScriptedConnection&, CableAppIdentity&)> answer;
  };
  const std::vector<Case> cases = {
      {"signed by another key", [](auto& t, auto& c, auto& app) { t.prove(c, app, CableProofFault::otherKey); }},
      {"a replayed proof", [](auto& t, auto& c, auto& app) { t.prove(c, app, CableProofFault::replay); }},
      {"a proof with a trailing byte",
       [](auto& t, auto& c, auto& app) { t.prove(c, app, CableProofFault::trailingByte); }},
      {"an input frame instead", [](auto& t, auto& c, auto& app) { t.prove(c, app, CableProofFault::inputFrame); }},
      {"the proof with the end of the stream",
       [](auto& t, auto& c, auto& app) { t.arrive(c, app.answer(*challengeOn(c)), true); }},
      {"a read error",
       [](auto& t, auto& c, auto&) {
         ASSERT_TRUE(c.completeReceive({std::nullopt, false, net::NetError::posix(ECONNRESET)}));
         t.run();
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    made_.clear();
    browsers_.clear();
    coordinator_ = FakeCoordinator{};
    capture_.sink().clear();
    makeConnector();
    CableAppIdentity app;
    auto& c = challenged();
    const auto firstNonce = challengeOn(c)->nonce();
    k.answer(*this, c, app);
    EXPECT_FALSE(acknowledgementOn(c));
    EXPECT_EQ(coordinator_.count("authenticated+"), 0u);
    EXPECT_EQ(coordinator_.count("verified-"), 1u);
    EXPECT_TRUE(logged("reason=transportFailed"));
    EXPECT_TRUE(logged("DirectLink retry scheduled reason=transportFailed attempt=1 delay_ms=250"));
    advance(250ms);
    ASSERT_EQ(made_.size(), 2u);
    ready(lastConnection());
    EXPECT_NE(challengeOn(lastConnection())->nonce(), firstNonce);
  }
}

TEST_F(DirectLinkIdentityProofTest, ASilentAppTimesOutAfterFiveSecondsWithoutRetry) {
  auto& c = challenged();
  advance(4'999ms);
  EXPECT_TRUE(state().hasPrimary);
  advance(1ms);
  EXPECT_FALSE(state().hasPrimary);
  EXPECT_TRUE(logged("reason=handshakeTimeout"));
  EXPECT_EQ(c.cancelCount(), 1);
  advance(2s);
  EXPECT_EQ(made_.size(), 1u);
}

TEST_F(DirectLinkIdentityProofTest, TheDeadlineEndsOnlyOnceTheAcknowledgementIsWritten) {
  CableAppIdentity app;
  auto& c = challenged();
  c.holdSends(true);
  prove(c, app);
  EXPECT_EQ(coordinator_.count("authenticated+"), 1u) << "the proof verified";
  advance(5s);
  EXPECT_TRUE(logged("reason=handshakeTimeout")) << "the acknowledgement was still being written";
}

TEST_F(DirectLinkIdentityProofTest, FailuresAroundTheChallengeAndTheAcknowledgement) {
  // No nonce: nothing is reported, nothing sent.
  nonceSource_ = [] { return CableDeviceIdentityResult<Bytes>(CableDeviceIdentityError::randomFailure(-1)); };
  makeConnector();
  auto& c1 = challenged();
  EXPECT_TRUE(c1.sentContents().empty());
  EXPECT_EQ(coordinator_.count("verified"), 0u);
  EXPECT_TRUE(logged("reason=transportFailed"));

  // A nonce of the wrong length is refused the same way.
  nonceSource_ = [] { return CableDeviceIdentityResult<Bytes>(Bytes(31, 1)); };
  made_.clear();
  browsers_.clear();
  makeConnector();
  auto& c2 = challenged();
  EXPECT_TRUE(c2.sentContents().empty());

  // The challenge cannot be written: `write`, after the route was reported.
  nonceSource_ = nullptr;
  made_.clear();
  browsers_.clear();
  capture_.sink().clear();
  coordinator_ = FakeCoordinator{};
  makeConnector();
  start();
  deliver({cableResult("Phone")});
  lastConnection().setSendError(net::NetError::posix(EPIPE));
  ready(lastConnection());
  EXPECT_TRUE(logged("reason=write"));
  EXPECT_EQ(coordinator_.count("verified+"), 1u);
  EXPECT_EQ(coordinator_.count("verified-"), 1u);

  // The acknowledgement is written but the route no longer validates: `write`, not `path`.
  made_.clear();
  browsers_.clear();
  capture_.sink().clear();
  makeConnector();
  CableAppIdentity app;
  auto& c3 = challenged();
  auto wifi = cablePath();
  wifi.usedInterfaceTypes.insert(net::InterfaceType::wifi);
  c3.setPath(wifi);  // not reported: only the re-check sees it
  prove(c3, app);
  EXPECT_TRUE(acknowledgementOn(c3));
  EXPECT_TRUE(logged("reason=write"));
  EXPECT_FALSE(state().hasSession);
}

// What happens after the acknowledgement, by what is selected and what the coordinator answers.
TEST_F(DirectLinkIdentityProofTest, TheDecisionAfterTheAcknowledgement) {
  CableAppIdentity app;
  struct Case {
    const char* name;
    std::optional<Bytes> selected;  // before the proof
    bool coordinatorAccepts;
    bool session;
  };
  const std::vector<Case> cases = {
      {"nothing selected, the coordinator selects it", std::nullopt, true, true},
      {"nothing selected, the coordinator keeps it on standby", std::nullopt, false, false},
      {"this App selected", app.deviceIdentityID(), false, true},
      {"another App selected", Bytes(32, 0x22), false, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    made_.clear();
    browsers_.clear();
    coordinator_ = FakeCoordinator{};
    coordinator_.acceptFirstIdentity = k.coordinatorAccepts;
    makeConnector();
    if (k.selected) connector_->selectDeviceIdentity(*k.selected);
    auto& c = challenged();
    prove(c, app);
    EXPECT_TRUE(acknowledgementOn(c));
    EXPECT_EQ(state().hasSession, k.session);
    EXPECT_TRUE(state().hasPrimary) << "standby keeps the connection";
    EXPECT_EQ(c.pendingReceiveCount(), k.session ? 1u : 0u) << "a standby App is not read";
    EXPECT_EQ(coordinator_.count("prepare"), k.session ? 1u : 0u);
    if (!k.session) {
      advance(60s);
      EXPECT_TRUE(state().hasPrimary) << "the proof deadline ended with the acknowledgement";
    }
  }
}

TEST_F(DirectLinkIdentityProofTest, AStandbyAppSelectedLaterDrivesOnTheSameConnection) {
  CableAppIdentity app;
  connector_->selectDeviceIdentity(Bytes(32, 0x22));
  auto& c = challenged();
  prove(c, app);
  ASSERT_FALSE(state().hasSession);
  const auto sent = c.sentContents().size();
  int completions = 0;
  connector_->selectDeviceIdentity(app.deviceIdentityID(), [&] { ++completions; });
  run();
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(state().hasSession);
  EXPECT_EQ(made_.size(), 1u);
  EXPECT_EQ(c.sentContents().size(), sent) << "no second challenge";
  // Selecting it again changes nothing.
  connector_->selectDeviceIdentity(app.deviceIdentityID());
  run();
  EXPECT_TRUE(state().hasSession);
  EXPECT_EQ(c.cancelCount(), 0);
}

TEST_F(DirectLinkIdentityProofTest, ASelectionWhileProvingStartsAfresh) {
  auto& c = challenged();
  connector_->selectDeviceIdentity(Bytes(32, 0x33));
  run();
  EXPECT_EQ(c.cancelCount(), 1);
  EXPECT_TRUE(logged("reason=stopped"));
  ASSERT_EQ(made_.size(), 2u) << "attempts were forgotten and discovery connects afresh";
  EXPECT_EQ(state().attemptedEndpointKeys.size(), 1u);
}

TEST_F(DirectLinkIdentityProofTest, SelectingNothingEndsTheDrivingApp) {
  CableAppIdentity app;
  auto& c = established(app);
  ASSERT_TRUE(state().hasSession);
  connector_->selectDeviceIdentity(std::nullopt);
  run();
  EXPECT_EQ(c.cancelCount(), 1);
  EXPECT_FALSE(state().hasPrimary);
  EXPECT_FALSE(owner_->token());
  EXPECT_EQ(made_.size(), 1u) << "no selection: nothing is searched";
}

// A standby primary is not read, so an App that quit is noticed only when it leaves discovery.
TEST_F(DirectLinkIdentityProofTest, AStandbyPrimaryWhoseAppLeavesDiscoveryIsTornDown) {
  CableAppIdentity app;
  coordinator_.acceptFirstIdentity = false;
  auto& c = established(app);
  ASSERT_TRUE(state().hasPrimary);
  ASSERT_FALSE(state().hasSession);
  const auto route = state().routeID;
  deliver({});
  EXPECT_FALSE(state().hasPrimary);
  EXPECT_EQ(c.cancelCount(), 1);
  EXPECT_TRUE(logged("reason=stopped"));
  EXPECT_EQ(coordinator_.count("authenticated- " + route->string()), 1u);
  // A driving App stays when a browse update misses it (its reads tell when it goes).
  coordinator_.acceptFirstIdentity = true;
  deliver({cableResult("Phone")});
  auto& driving = lastConnection();
  ready(driving);
  prove(driving, app);
  ASSERT_TRUE(state().hasSession);
  deliver({});
  EXPECT_TRUE(state().hasSession);
}

}  // namespace
}  // namespace lq::testing
