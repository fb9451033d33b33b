// Standby probes of the cable connector on virtual time: which endpoints get one, how each is
// proven and then left idle, how each ends, and how a probe of the selected App is promoted
// to primary without a new proof.

#include "DirectLinkConnectorHarness.h"

namespace lq::testing {
namespace {

class DirectLinkStandbyTest : public DirectLinkConnectorHarness {
 protected:
  // "Phone" drives as the primary; the other names are browsed beside it.
  ScriptedConnection& drivingWith(CableAppIdentity& phone, const std::vector<std::string>& others) {
    start();
    std::vector<net::BrowseResult> results{cableResult("Phone")};
    for (const auto& name : others) results.push_back(cableResult(name));
    deliver(results);
    auto* c = connectionTo("Phone");
    EXPECT_TRUE(c);
    ready(*c);
    prove(*c, phone);
    arrive(*c, frame(LumiquillHello{0x7BFF, 4096, 5000}));  // quiet for up to 15 s
    EXPECT_TRUE(state().hasSession);
    return *c;
  }
  // The probe of `name` ready and proven by `app`.
  ScriptedConnection& provenProbe(const std::string& name, CableAppIdentity& app) {
    auto* c = connectionTo(name);
    EXPECT_TRUE(c);
    ready(*c);
    prove(*c, app);
    return *c;
  }
  std::optional<Phase> phaseOf(const std::string& name) {
    auto probes = state().standbyProbes;
    auto it = probes.find(keyOf(cableResult(name)));
    return it == probes.end() ? std::nullopt : std::optional(it->second);
  }
};

TEST_F(DirectLinkStandbyTest, EveryFurtherAppGetsOneProbeAtMostSevenAndNeverThePrimarysEndpoint) {
  CableAppIdentity phone;
  drivingWith(phone, {"Tablet"});
  ASSERT_TRUE(connectionTo("Tablet")) << "probed as soon as the primary was ready";
  EXPECT_EQ(made_.size(), 2u);

  std::vector<net::BrowseResult> results{cableResult("Phone")};
  for (char c = 'A'; c <= 'I'; ++c) results.push_back(cableResult(std::string("Other ") + c));
  results.push_back(cableResult("Tablet"));
  deliver(results);
  deliver(results);
  EXPECT_EQ(state().standbyProbes.size(), 7u);
  EXPECT_EQ(made_.size(), 8u) << "one primary and seven probes, none twice";
  EXPECT_FALSE(state().standbyProbes.contains(keyOf(cableResult("Phone"))));
  EXPECT_EQ(
      std::count_if(made_.begin(), made_.end(),
                    [](const MadeConnection& m) { return std::get<net::ServiceEndpoint>(m.endpoint).name == "Phone"; }),
      1);
  const auto& parameters = made_.back().parameters;
  EXPECT_TRUE(parameters.requiredInterface);
  EXPECT_FALSE(parameters.includePeerToPeer);

  // Probes whose endpoints are no longer authorized are stopped.
  probe_->set("enx1", directlink::DirectLinkProbeAnswer::notDirectLink);
  deliver(results);
  EXPECT_TRUE(state().standbyProbes.empty());
}

TEST_F(DirectLinkStandbyTest, AProbeProvesItsAppReportsItAndThenIssuesNoReads) {
  CableAppIdentity phone, tablet("Tablet");
  drivingWith(phone, {"Tablet"});
  coordinator_.calls.clear();
  auto& probe = provenProbe("Tablet", tablet);
  auto challenge = challengeOn(probe);
  ASSERT_TRUE(challenge);
  auto ack = acknowledgementOn(probe);
  ASSERT_TRUE(ack);
  EXPECT_TRUE(tablet.acceptsAcknowledgement(*ack, *challenge));
  ASSERT_EQ(coordinator_.calls.size(), 1u) << "no verified-route callback for a probe";
  EXPECT_EQ(coordinator_.calls[0], "authenticated+ " + challenge->helperRouteGeneration().string() + " " +
                                       toHex(tablet.deviceIdentityID()).substr(0, 8) + " Tablet");
  EXPECT_EQ(phaseOf("Tablet"), Phase::authenticated);
  EXPECT_EQ(probe.pendingReceiveCount(), 0u) << "standby: no read pending";
  EXPECT_EQ(state().authenticatedIdentity, phone.deviceIdentityID()) << "the primary is untouched";
  advance(14s);
  EXPECT_EQ(phaseOf("Tablet"), Phase::authenticated);
}

// How a probe ends, and whether the shell hears of its App leaving.
TEST_F(DirectLinkStandbyTest, EachEndingOfAProbe) {
  struct Case {
    const char* name;
    bool proveFirst;
    std::function<void(DirectLinkStandbyTest&, ScriptedConnection&, CableAppIdentity&)> event;
    bool ends;
  };
  const std::vector<Case> cases = {
      {"waiting before it was ever ready: no deadline", false,
       [](auto& t, auto& c, auto&) {
         c.moveTo(net::ConnectionState::waiting(net::NetError::posix(EHOSTUNREACH)));
         t.run();
         t.advance(14s);
       },
       false},
      {"ready on an invalid route", false,
       [](auto& t, auto& c, auto&) {
         auto wifi = cablePath();
         wifi.usedInterfaceTypes.insert(net::InterfaceType::wifi);
         c.setPath(wifi);
         c.moveTo(net::ConnectionState::ready());
         t.run();
       },
       true},
      {"silent for 5 s", false,
       [](auto& t, auto& c, auto&) {
         t.ready(c);
         t.advance(5s);
       },
       true},
      {"a proof with a trailing byte", false,
       [](auto& t, auto& c, auto& app) {
         t.ready(c);
         t.prove(c, app, CableProofFault::trailingByte);
       },
       true},
      {"the end of the stream", false,
       [](auto& t, auto& c, auto&) {
         t.ready(c);
         t.arrive(c, {}, true);
       },
       true},
      {"failed after its proof", true,
       [](auto& t, auto& c, auto&) {
         c.moveTo(net::ConnectionState::failed(net::NetError::posix(ECONNRESET)));
         t.run();
       },
       true},
      {"waiting after its proof", true,
       [](auto& t, auto& c, auto&) {
         c.moveTo(net::ConnectionState::waiting(net::NetError::posix(ENETDOWN)));
         t.run();
       },
       true},
      {"a path update that fails the route check after its proof", true,
       [](auto& t, auto& c, auto&) {
         auto wifi = cablePath();
         wifi.usedInterfaceTypes.insert(net::InterfaceType::wifi);
         c.setPath(wifi, true);
         t.run();
       },
       true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    made_.clear();
    browsers_.clear();
    coordinator_ = FakeCoordinator{};
    makeConnector();
    CableAppIdentity phone, tablet;
    drivingWith(phone, {"Tablet"});
    auto* probe = connectionTo("Tablet");
    ASSERT_TRUE(probe);
    if (k.proveFirst) provenProbe("Tablet", tablet);
    coordinator_.calls.clear();
    k.event(*this, *probe, tablet);
    EXPECT_EQ(phaseOf("Tablet").has_value(), !k.ends);
    EXPECT_EQ(probe->cancelCount(), k.ends ? 1 : 0);
    EXPECT_EQ(coordinator_.count("authenticated-"), k.ends && k.proveFirst ? 1u : 0u)
        << "only a proven App is reported gone";
    EXPECT_TRUE(state().hasSession) << "the primary is untouched";
    EXPECT_FALSE(logged("DirectLink retry scheduled")) << "probes are not retried";
  }
}

TEST_F(DirectLinkStandbyTest, SelectingAProbedAppPromotesItWithoutANewProofAndProbesTheDemotedOne) {
  CableAppIdentity phone, tablet;
  auto& primary = drivingWith(phone, {"Tablet"});
  auto& probe = provenProbe("Tablet", tablet);
  const auto oldRoute = *state().routeID;
  const auto oldGeneration = state().connectionGeneration;
  const auto probeRoute = challengeOn(probe)->helperRouteGeneration();
  const auto sentOnProbe = probe.sentContents().size();
  coordinator_.calls.clear();

  int completions = 0;
  connector_->selectDeviceIdentity(tablet.deviceIdentityID(), [&] { ++completions; });
  run();
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(primary.cancelCount(), 1) << "the demoted primary's connection ends";
  EXPECT_TRUE(logged("reason=stopped"));
  EXPECT_TRUE(logged("DirectLink selection reconcile trigger=device_selected action=promoted"));
  const auto s = state();
  EXPECT_GT(s.connectionGeneration, oldGeneration);
  EXPECT_TRUE(logged("DirectLink standby promoted generation=" + std::to_string(s.connectionGeneration) +
                     " identity_proven=true"));
  EXPECT_EQ(s.routeID, probeRoute);
  EXPECT_EQ(s.authenticatedIdentity, tablet.deviceIdentityID());
  EXPECT_TRUE(s.hasSession);
  EXPECT_EQ(probe.sentContents().size(), sentOnProbe) << "no second challenge";
  EXPECT_EQ(probe.pendingReceiveCount(), 1u) << "the session reads the promoted connection";
  ASSERT_GE(coordinator_.calls.size(), 4u);
  EXPECT_EQ(coordinator_.calls[0], "verified- " + oldRoute.string());
  EXPECT_TRUE(coordinator_.calls[1].starts_with("authenticated- " + oldRoute.string()));
  EXPECT_EQ(coordinator_.calls[2], "verified+ " + probeRoute.string());
  EXPECT_EQ(coordinator_.calls[3], "prepare");
  EXPECT_EQ(coordinator_.count("authenticated+"), 0u) << "the probe already reported its App";

  // The demoted App is probed again, so the user can switch back to it.
  auto* again = connectionTo("Phone");
  ASSERT_NE(again, &primary);
  ASSERT_TRUE(again);
  provenProbe("Phone", phone);
  EXPECT_EQ(coordinator_.count("authenticated+"), 1u);
  connector_->selectDeviceIdentity(phone.deviceIdentityID());
  run();
  EXPECT_EQ(state().authenticatedIdentity, phone.deviceIdentityID());
  EXPECT_TRUE(state().hasSession);
}

TEST_F(DirectLinkStandbyTest, ASelectedAppWhoseProbeIsNotYetReadyIsPromotedWhenItBecomesReady) {
  CableAppIdentity phone, tablet;
  auto& primary = drivingWith(phone, {"Tablet"});
  auto* probe = connectionTo("Tablet");
  ready(*probe);
  probe->holdSends(true);
  prove(*probe, tablet);
  ASSERT_EQ(phaseOf("Tablet"), Phase::acknowledging);
  connector_->selectDeviceIdentity(tablet.deviceIdentityID());
  run();
  EXPECT_TRUE(logged("DirectLink selection waiting_for_standby_ready"));
  EXPECT_EQ(primary.cancelCount(), 1);
  EXPECT_FALSE(state().hasPrimary);
  probe->releaseSends();
  run();
  EXPECT_TRUE(logged("DirectLink selection reconcile trigger=standby_ready action=promoted"));
  EXPECT_EQ(state().authenticatedIdentity, tablet.deviceIdentityID());
  EXPECT_TRUE(state().hasSession);
}

TEST_F(DirectLinkStandbyTest, OfSeveralReadyProbesTheSmallestKeyIsPromotedAndAFailedLeaseFallsThrough) {
  CableAppIdentity phone, tablet;
  drivingWith(phone, {"Tablet 1", "Tablet 2"});
  // The same App on two endpoints.
  provenProbe("Tablet 1", tablet);
  auto& second = provenProbe("Tablet 2", tablet);
  // The first key's route no longer validates when its lease is taken.
  auto wifi = cablePath();
  wifi.usedInterfaceTypes.insert(net::InterfaceType::wifi);
  connectionTo("Tablet 1")->setPath(wifi);
  connector_->selectDeviceIdentity(tablet.deviceIdentityID());
  run();
  EXPECT_EQ(connectionTo("Tablet 1")->cancelCount(), 1) << "stopped when its lease was refused";
  EXPECT_EQ(state().activeEndpointKey, keyOf(cableResult("Tablet 2")));
  EXPECT_EQ(second.pendingReceiveCount(), 1u);
}

TEST_F(DirectLinkStandbyTest, AReadyProbeOfTheSelectedAppTakesOverARetryableTeardown) {
  CableAppIdentity phone;
  auto& primary = drivingWith(phone, {"Phone 2"});
  provenProbe("Phone 2", phone);  // the same App again, on standby beside its own session
  EXPECT_EQ(phaseOf("Phone 2"), Phase::authenticated);
  primary.moveTo(net::ConnectionState::failed(net::NetError::posix(ECONNRESET)));
  run();
  EXPECT_TRUE(logged("DirectLink selection reconcile trigger=terminal_failure action=promoted"));
  EXPECT_FALSE(logged("DirectLink retry scheduled"));
  EXPECT_EQ(state().activeEndpointKey, keyOf(cableResult("Phone 2")));
  EXPECT_TRUE(state().hasSession);
}

TEST_F(DirectLinkStandbyTest, NothingIsPromotedOnceDiscoveryHasStopped) {
  CableAppIdentity phone, tablet;
  drivingWith(phone, {"Tablet"});
  auto& probe = provenProbe("Tablet", tablet);
  coordinator_.calls.clear();
  connector_->stop(nullptr);
  connector_->selectDeviceIdentity(tablet.deviceIdentityID());
  run();
  EXPECT_EQ(probe.cancelCount(), 1);
  EXPECT_FALSE(state().hasPrimary);
  EXPECT_EQ(coordinator_.count("authenticated-"), 2u) << "both proven Apps are reported gone";
}

}  // namespace
}  // namespace lq::testing
