// The primary cable connection on virtual time: opening it bound to the proven interface, the
// 5 s establishment deadline, the connection states and path updates with their terminal
// reasons, the teardown with its callbacks, recovery tickets and the 250/500/1000 ms retries,
// and stopping the connector.

#include "DirectLinkConnectorHarness.h"

namespace lq::testing {
namespace {

using Kind = net::ConnectionState::Kind;

class DirectLinkConnectionTest : public DirectLinkConnectorHarness {};

TEST_F(DirectLinkConnectionTest, OpensPlainTcpBoundToTheProvenInterfaceAndResolvesOnItOnly) {
  start();
  deliver({result("Phone", {net::Interface{"wlan0", net::InterfaceType::wifi, 3}, wired(kCable)})});
  ASSERT_EQ(made_.size(), 1u);
  const auto& made = made_[0];
  const auto& endpoint = std::get<net::ServiceEndpoint>(made.endpoint);
  EXPECT_EQ(endpoint.name, "Phone");
  EXPECT_EQ(endpoint.interfaceName, std::optional<std::string>(kCable)) << "resolved on the cable only";
  EXPECT_FALSE(made.parameters.tls) << "plain TCP";
  EXPECT_FALSE(made.parameters.includePeerToPeer);
  EXPECT_EQ(made.parameters.requiredInterface, wired(kCable));
  EXPECT_EQ(made.parameters.prohibitedInterfaceTypes,
            (std::set<net::InterfaceType>{net::InterfaceType::wifi, net::InterfaceType::cellular,
                                          net::InterfaceType::loopback}));
  EXPECT_TRUE(connection(0).isStarted());
  EXPECT_TRUE(
      logged("DirectLink connection attempt generation=1 required_interface=enx1 coarse_type=wiredEthernet "
             "direct_link_proven=true required_interface_bound=true"));
  EXPECT_EQ(state().activeEndpointKey, keyOf(cableResult("Phone")));
}

// How each way out of an attempt ends, and whether a retry follows.
struct EndingCase {
  const char* name;
  std::function<void(DirectLinkConnectionTest&, ScriptedConnection&)> event;
  Reason reason;
  bool retried;
  const char* line;  // logged on the way
};

TEST_F(DirectLinkConnectionTest, EachEndingOfTheAttemptHasItsReasonAndRetryDecision) {
  const std::vector<EndingCase> cases = {
      {"waiting before ready, then the 5 s deadline",
       [](auto& t, ScriptedConnection& c) {
         c.moveTo(net::ConnectionState::waiting(net::NetError::posix(ENETUNREACH)));
         t.run();
         t.advance(4'999ms);
         EXPECT_TRUE(t.state().hasPrimary) << "waiting is not torn down at once";
         t.advance(1ms);
       },
       Reason::handshakeTimeout, false, "DirectLink establishment timed out generation=1 timeout_seconds=5"},
      {"ready on a path that also uses Wi-Fi",
       [](auto& t, ScriptedConnection& c) {
         auto path = cablePath();
         path.availableInterfaces.push_back({"wlan0", net::InterfaceType::wifi, 3});
         path.usedInterfaceTypes.insert(net::InterfaceType::wifi);
         c.setPath(path);
         c.moveTo(net::ConnectionState::ready());
         t.run();
       },
       Reason::path, false, "DirectLink rejected at ready generation=1: route proof failed"},
      {"failed",
       [](auto& t, ScriptedConnection& c) {
         c.moveTo(net::ConnectionState::failed(net::NetError::posix(ECONNREFUSED)));
         t.run();
       },
       Reason::transportFailed, true, "DirectLink closed generation=1"},
      {"cancelled",
       [](auto& t, ScriptedConnection& c) {
         c.moveTo(net::ConnectionState::cancelled());
         t.run();
       },
       Reason::peerDisconnect, true, "DirectLink closed generation=1"},
      {"waiting after it was authorized",
       [](auto& t, ScriptedConnection& c) {
         t.ready(c);
         c.moveTo(net::ConnectionState::waiting(net::NetError::posix(ENETDOWN)));
         t.run();
       },
       Reason::path, false, "DirectLink waiting after ready rejected generation=1 error=posix"},
      {"a path update after authorization that shows Wi-Fi",
       [](auto& t, ScriptedConnection& c) {
         t.ready(c);
         auto path = cablePath();
         path.usedInterfaceTypes.insert(net::InterfaceType::wifi);
         c.setPath(path, true);
         t.run();
       },
       Reason::path, false, "DirectLink post-ready path drift rejected generation=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    made_.clear();
    browsers_.clear();
    capture_.sink().clear();
    makeConnector();
    start();
    deliver({cableResult("Phone")});
    ASSERT_EQ(made_.size(), 1u);
    c.event(*this, connection(0));
    EXPECT_FALSE(state().hasPrimary);
    EXPECT_TRUE(logged(c.line));
    EXPECT_TRUE(logged(std::string("DirectLink session cleared generation=1 required_interface=enx1 reason=") +
                       std::string(c.reason.rawValue())));
    EXPECT_EQ(connection(0).cancelCount(), 1);
    run();
    EXPECT_EQ(state().retryPending, c.retried);
    advance(1100ms);
    EXPECT_EQ(made_.size(), c.retried ? 2u : 1u) << "a retry connects again";
  }
}

TEST_F(DirectLinkConnectionTest, WaitingBeforeReadyAndPreReadyPathsAreLoggedWithoutEndingTheAttempt) {
  start();
  deliver({cableResult("Phone")});
  auto& c = connection(0);
  c.moveTo(net::ConnectionState::waiting(net::NetError::posix(EHOSTUNREACH)));
  c.setPath(cablePath(), true);
  c.setPath(cablePath(), true);
  run();
  EXPECT_TRUE(
      logged("DirectLink waiting before ready generation=1 authorization=false "
             "establishment_timeout_seconds=5 error=posix(113)"));
  EXPECT_EQ(loggedCount("DirectLink pre-ready path observed generation=1"), 1u) << "only the first is logged";
  EXPECT_TRUE(state().hasPrimary);
  advance(3s);
  ready(c);
  EXPECT_TRUE(logged("DirectLink ready generation=1 required_interface=enx1 route_valid=true"));
  advance(2500ms);
  EXPECT_TRUE(state().hasPrimary) << "the establishment deadline was cancelled at ready";
  advance(2500ms);
  EXPECT_TRUE(logged("reason=handshakeTimeout")) << "the identity proof has 5 s of its own";
}

TEST_F(DirectLinkConnectionTest, AnUpdateThatOnlyLacksEndpointsIsJudgedWithTheCurrentPathsEndpoints) {
  start();
  deliver({cableResult("Phone")});
  auto& c = connection(0);
  ready(c);
  auto bare = cablePath();
  bare.localEndpoint.reset();
  bare.remoteEndpoint.reset();
  // The update is reported while the connection's current path is still complete and valid.
  c.setPath(bare, true);
  c.setPath(cablePath());
  run();
  EXPECT_TRUE(state().hasPrimary);
  EXPECT_FALSE(logged("path drift"));

  // Without a valid current path the same update ends the connection.
  c.setPath(bare, true);
  run();
  EXPECT_FALSE(state().hasPrimary);
  EXPECT_TRUE(logged("DirectLink post-ready path drift rejected generation=1"));
}

TEST_F(DirectLinkConnectionTest, RetriesAfter250500And1000MsThenLogsExhaustion) {
  start();
  deliver({cableResult("Phone")});
  const std::vector<int> delays = {250, 500, 1000};
  for (std::size_t attempt = 0; attempt < 4; ++attempt) {
    ASSERT_EQ(made_.size(), attempt + 1);
    lastConnection().moveTo(net::ConnectionState::failed(net::NetError::posix(ECONNREFUSED)));
    run();
    if (attempt < 3) {
      EXPECT_TRUE(logged("DirectLink retry scheduled reason=transportFailed attempt=" + std::to_string(attempt + 1) +
                         " delay_ms=" + std::to_string(delays[attempt])));
      advance(std::chrono::milliseconds(delays[attempt] - 1));
      EXPECT_EQ(made_.size(), attempt + 1) << "not before its delay";
      advance(1ms);
    }
  }
  EXPECT_TRUE(logged("DirectLink retry exhausted reason=transportFailed"));
  advance(5s);
  EXPECT_EQ(made_.size(), 4u);
  // Leaving the results and coming back starts afresh.
  deliver({});
  deliver({cableResult("Phone")});
  EXPECT_EQ(made_.size(), 5u);
}

TEST_F(DirectLinkConnectionTest, ARecoveryIsDroppedWhenTheSelectionOrTheConnectorChangesFirst) {
  // The recovery runs as a later work item; a selection queued before it wins.
  start();
  deliver({cableResult("Phone")});
  connection(0).moveTo(net::ConnectionState::failed(net::NetError::posix(ECONNRESET)));
  connector_->selectDeviceIdentity(Bytes(32, 0x11));
  run();
  EXPECT_FALSE(logged("DirectLink retry scheduled"));

  // The same for a stop.
  made_.clear();
  browsers_.clear();
  makeConnector();
  start();
  deliver({cableResult("Phone")});
  connection(0).moveTo(net::ConnectionState::failed(net::NetError::posix(ECONNRESET)));
  connector_->stop(nullptr);
  run();
  EXPECT_FALSE(logged("DirectLink retry scheduled"));
  EXPECT_FALSE(state().discoveryRunning);
}

TEST_F(DirectLinkConnectionTest, TeardownReportsRouteThenIdentityAndFreesEverything) {
  CableAppIdentity app;
  auto& c = established(app);
  arrive(c, hello());
  ASSERT_TRUE(state().hasSession);
  ASSERT_TRUE(owner_->token());
  const auto route = state().routeID;
  ASSERT_TRUE(route);
  coordinator_.calls.clear();
  health_.clear();
  c.moveTo(net::ConnectionState::failed(net::NetError::posix(ECONNRESET)));
  run();
  ASSERT_GE(coordinator_.calls.size(), 2u);
  EXPECT_EQ(coordinator_.calls[0], "verified- " + route->string());
  EXPECT_EQ(coordinator_.calls[1],
            "authenticated- " + route->string() + " " + toHex(app.deviceIdentityID()).substr(0, 8));
  EXPECT_FALSE(owner_->token()) << "the owner token is released";
  EXPECT_FALSE(state().hasSession);
  EXPECT_EQ(health_.front(), (std::pair<std::uint64_t, std::uint64_t>{kHealthEnd, 1}));
  EXPECT_TRUE(logged("DirectLink session cleared generation=1 required_interface=enx1 reason=transportFailed"));
}

TEST_F(DirectLinkConnectionTest, StopCompletesOnceOnTheQueueEvenWhenTheConnectorIsGone) {
  CableAppIdentity app;
  established(app);
  int completions = 0;
  bool onQueue = false;
  connector_->selectDeviceIdentity(app.deviceIdentityID());
  connector_->stop([&] {
    ++completions;
    onQueue = queue_->isCurrent();
  });
  int selectCompletions = 0;
  connector_->selectDeviceIdentity(std::nullopt, [&] { ++selectCompletions; });
  auto weak = std::weak_ptr<HelperNetworkDirectLinkConnector>(connector_);
  connector_.reset();
  EXPECT_FALSE(weak.lock()) << "the queued work does not keep the connector";
  capture_.sink().clear();
  coordinator_.calls.clear();
  run();
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(onQueue);
  EXPECT_EQ(selectCompletions, 1);
  EXPECT_TRUE(coordinator_.calls.empty());
  advance(10s);
  EXPECT_FALSE(logged("DirectLink")) << "nothing of the old connection follows";
}

TEST_F(DirectLinkConnectionTest, StopEndsEverythingButKeepsTheSelectionForTheNextStart) {
  CableAppIdentity app;
  auto& c = established(app);
  ASSERT_EQ(state().selectedIdentity, app.deviceIdentityID());
  int completions = 0;
  connector_->stop([&] { ++completions; });
  run();
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(browsers_[0]->isCancelled());
  EXPECT_EQ(c.cancelCount(), 1);
  EXPECT_TRUE(logged("reason=stopped"));
  const auto after = state();
  EXPECT_FALSE(after.discoveryRunning);
  EXPECT_FALSE(after.hasPrimary);
  EXPECT_TRUE(after.attemptedEndpointKeys.empty());
  EXPECT_EQ(after.selectedIdentity, app.deviceIdentityID());
  advance(10s);
  EXPECT_EQ(made_.size(), 1u) << "no retry after a stop";

  // A later start browses anew and the same App drives at once, without a new selection.
  start();
  ASSERT_EQ(browsers_.size(), 2u);
  deliver({cableResult("Phone")});
  auto& again = lastConnection();
  ready(again);
  prove(again, app);
  EXPECT_TRUE(state().hasSession);
}

}  // namespace
}  // namespace lq::testing
