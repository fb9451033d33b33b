// Admission of authenticated connections, statuses, the standby watch, handover leases,
// transport queries, the cable's precedence and the pairing trust writer.

#include "CoordinatorFixture.h"
#include "platform/net/testing/ScriptedConnection.h"
#include "platform/net/testing/TestIdentity.h"
#include "wireless/NetworkAuthenticatedOrderedByteStream.h"

namespace lq::testing {
namespace {

using Kind = DiagnosticKind;
using net::testing::ScriptedConnection;

class CoordinatorAdmissionTest : public CoordinatorFixture {
 public:
  const Bytes a = identity(1);
  const Bytes b = identity(2);

  void SetUp() override {
    CoordinatorFixture::SetUp();
    trust({a, b});
    confirmAtOnce_ = true;
    wire();
    enable();
  }
  // A new coordinator over the same stores, nothing selected, the cable side confirming at once.
  void fresh() {
    defaults_->remove("selectedInputDeviceIdentityID");
    build();
    confirmAtOnce_ = true;
    wire();
  }
  // Selects B, then A again, with the cable side holding both confirmations: A is selected and
  // the change waits.
  void awaitTransportForA() {
    confirmAtOnce_ = false;
    wire();
    ASSERT_TRUE(coordinator_->selectDevice(b));
    ASSERT_TRUE(coordinator_->selectDevice(a));
    ASSERT_TRUE(coordinator_->selectionAwaitingTransport());
  }
  // A's connection admitted into the protocol and its session active.
  std::shared_ptr<ScriptedStream> connected(const Bytes& id, CurrentTransportKind kind = CurrentTransportKind::lan) {
    auto stream = open(id, kind);
    coordinator_->authenticatedConnectionDidBecomeActive(id, stream);
    EXPECT_EQ(coordinator_->wirelessStatus(id), Status::connected);
    return stream;
  }
};

TEST_F(CoordinatorAdmissionTest, EachArrivalIsCancelledParkedOrAdmitted) {
  struct Expect {
    bool cancelled;
    Status status;
    bool counted;
    bool admitted;
    bool recorded;
    std::vector<Kind> diagnostics;
    int notifications;
    bool suggestion;
  };
  struct Case {
    const char* name;
    std::function<void(CoordinatorAdmissionTest&)> setUp;
    Bytes peer;
    bool terminated;
    Expect expect;
  };
  const auto peerAuthenticated = Kind::selectionPeerAuthenticated;
  const std::vector<Case> cases = {
      {"wireless off",
       [](auto& t) { t.enable(false); },
       identity(1),
       false,
       {true, Status::offline, false, false, false, {}, 0, false}},
      {"revoked record",
       [](auto& t) { t.setRecords({recordFor(t.a, TrustRecordState::revoked)}); },
       identity(1),
       false,
       {true, Status::offline, false, false, false, {}, 0, false}},
      {"record of the other role",
       [](auto& t) { t.setRecords({recordFor(t.a, TrustRecordState::trusted, PeerRole::macServer)}); },
       identity(1),
       false,
       {true, Status::offline, false, false, false, {}, 0, false}},
      {"unreadable store",
       [](auto& t) { t.trust_->failNext("trustedRecord", TrustStoreError::locked()); },
       identity(1),
       false,
       {true, Status::offline, false, false, false, {}, 0, false}},
      {"stream already ended",
       [](auto&) {},
       identity(1),
       true,
       {true, Status::offline, false, false, false, {Kind::selectionStaleStandbyRejected}, 0, false}},
      {"first App, the cable side confirms at once",
       [](auto&) {},
       identity(1),
       false,
       {false,
        Status::authenticated,
        true,
        true,
        true,
        {Kind::selectionTransportTeardownStarted, Kind::selectionTransportTeardownCompleted,
         Kind::selectionProtocolAdmissionStarted, Kind::selectionProtocolAdmissionAccepted, peerAuthenticated},
        2,
        false}},
      {"first App while the cable side has not confirmed",
       [](auto& t) {
         t.confirmAtOnce_ = false;
         t.wire();
       },
       identity(1),
       false,
       {false,
        Status::authenticated,
        true,
        false,
        true,
        {Kind::selectionTransportTeardownStarted, peerAuthenticated},
        1,
        false}},
      {"an App that is not selected while the selected one has no path",
       [](auto& t) {
         ASSERT_TRUE(t.coordinator_->selectDevice(t.b));
         t.advance(18);
       },
       identity(1),
       false,
       {false,
        Status::authenticated,
        true,
        false,
        true,
        {peerAuthenticated, Kind::selectionSuggestionEmitted},
        1,
        true}},
      {"the selected App, refused by the sessions",
       [](auto& t) {
         ASSERT_TRUE(t.coordinator_->selectDevice(t.a));
         t.acceptorAnswer_ = Admission::rejected;
       },
       identity(1),
       false,
       {true,
        Status::offline,
        false,
        false,
        false,
        {peerAuthenticated, Kind::selectionProtocolAdmissionStarted, Kind::selectionProtocolAdmissionRejected},
        1,
        false}},
      {"the selected App, the acceptor answering standby",
       [](auto& t) {
         ASSERT_TRUE(t.coordinator_->selectDevice(t.a));
         t.acceptorAnswer_ = Admission::standby;
       },
       identity(1),
       false,
       {true,
        Status::offline,
        false,
        false,
        false,
        {peerAuthenticated, Kind::selectionProtocolAdmissionStarted, Kind::selectionProtocolAdmissionRejected},
        1,
        false}},
      {"the selected App without an acceptor",
       [](auto& t) {
         ASSERT_TRUE(t.coordinator_->selectDevice(t.a));
         t.coordinator_->authenticatedConnectionAcceptor = nullptr;
       },
       identity(1),
       false,
       {false,
        Status::authenticated,
        true,
        false,
        true,
        {peerAuthenticated, Kind::selectionProtocolAdmissionStarted},
        1,
        false}},
      {"the selected App while its cable holds input",
       [](auto& t) { EXPECT_TRUE(t.coordinator_->cableIdentityDidAuthenticate(route(1), t.a, "Phone")); },
       identity(1),
       false,
       {false, Status::authenticated, true, false, true, {peerAuthenticated}, 1, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    defaults_ = UserDefaults::makeInMemory();
    trust_ = std::make_shared<FakePeerTrustStore>();
    confirmAtOnce_ = true;
    acceptorAnswer_ = Admission::awaitingProtocol;
    build();
    trust({a, b});
    enable();
    c.setUp(*this);
    clearRecords();
    auto connection = connectionOf(c.peer, CurrentTransportKind::lan, "Anna's iPhone");
    auto stream = std::static_pointer_cast<ScriptedStream>(connection.stream);
    if (c.terminated) stream->terminate(std::nullopt);
    coordinator_->authenticatedConnectionDidOpen(connection);

    const auto& e = c.expect;
    EXPECT_EQ(stream->cancelCount() > 0, e.cancelled);
    EXPECT_EQ(coordinator_->wirelessStatus(c.peer), e.status);
    EXPECT_EQ(coordinator_->countedStream(c.peer) == connection.stream, e.counted);
    EXPECT_EQ(coordinator_->admittedStream(c.peer) == connection.stream, e.admitted);
    EXPECT_EQ(coordinator_->connectionStream(c.peer) == connection.stream, e.recorded);
    EXPECT_EQ(kinds(), e.diagnostics);
    EXPECT_EQ(changes_, e.notifications);
    EXPECT_EQ(suggestions_.size(), e.suggestion ? 1u : 0u);
    // Only an admitted connection's name is stored; a refused one leaves nothing behind.
    bool reachedNameStep = e.recorded || e.diagnostics.size() > 1;
    EXPECT_EQ(nameStore_->displayName(c.peer).has_value(), reachedNameStep);
    EXPECT_EQ(stream->isStandbyMonitoring(), e.counted && !e.admitted && coordinator_->authenticatedConnectionAcceptor);
  }
}

TEST_F(CoordinatorAdmissionTest, TheFirstAppIsSelectedAndWaitsForTheCableSidesConfirmation) {
  confirmAtOnce_ = false;
  wire();
  auto stream = open(a);
  EXPECT_EQ(coordinator_->selectedDeviceIdentityID(), a);
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.back(), WirelessRuntimeDiagnosticEvent::selectionPeerAuthenticated(true, false));
  EXPECT_TRUE(offered_.empty());
  EXPECT_EQ(coordinator_->handoverLease(a, CurrentTransportKind::bluetooth), nullptr) << "no lease while waiting";
  release(0);
  ASSERT_EQ(offered_.size(), 1u);
  EXPECT_EQ(coordinator_->admittedStream(a), base(stream));
  EXPECT_FALSE(stream->isStandbyMonitoring()) << "an admitted stream is read by its session";
}

TEST_F(CoordinatorAdmissionTest, ANewerConnectionOfTheSelectedAppReplacesTheFirstAndItsLateStopIsIgnored) {
  auto lan = connected(a);
  auto episode = coordinator_->selectionSuggestionEpisodeGeneration();
  auto bluetooth = open(a, CurrentTransportKind::bluetooth);
  EXPECT_EQ(lan->cancelCount(), 1);
  EXPECT_EQ(coordinator_->admittedStream(a), base(bluetooth));
  EXPECT_EQ(coordinator_->countedStream(a), base(bluetooth));
  EXPECT_EQ(coordinator_->selectionSuggestionEpisodeGeneration(), episode + 1);
  EXPECT_EQ(coordinator_->wirelessStatus(a), Status::authenticated);
  coordinator_->authenticatedConnectionDidClose(a, lan);
  coordinator_->authenticatedConnectionDidBecomeActive(a, lan);
  run();
  EXPECT_EQ(coordinator_->countedStream(a), base(bluetooth));
  EXPECT_EQ(coordinator_->wirelessStatus(a), Status::authenticated);
  EXPECT_TRUE(coordinator_->peerUsesBluetooth(a));

  // The same stream reported again only refreshes its status.
  changes_ = 0;
  coordinator_->authenticatedConnectionDidOpen({a, bluetooth, std::nullopt});
  EXPECT_EQ(bluetooth->cancelCount(), 0);
  EXPECT_EQ(changes_, 1);
}

TEST_F(CoordinatorAdmissionTest, AStandbyAppThatClosesGoesOfflineAndTakesItsPendingSuggestion) {
  auto selected = connected(a);
  auto standby = open(b);
  EXPECT_TRUE(standby->isStandbyMonitoring());
  selected->terminate(std::nullopt);
  run();
  ASSERT_TRUE(coordinator_->pendingSelectionSuggestion());
  EXPECT_EQ(coordinator_->pendingSelectionSuggestion()->availableIdentityID, b);
  clearRecords();
  standby->terminate(std::nullopt);
  run();
  EXPECT_EQ(coordinator_->wirelessStatus(b), Status::offline);
  EXPECT_FALSE(coordinator_->pendingSelectionSuggestion());
  EXPECT_EQ(count(Kind::selectionStandbyTerminated), 1u);
  EXPECT_EQ(coordinator_->countedStream(b), nullptr);
  EXPECT_EQ(coordinator_->connectionStream(b), nullptr);
}

TEST_F(CoordinatorAdmissionTest, OnlyUsableAnnouncedNamesAreStoredAndNoneErasesTheStoredOne) {
  struct Case {
    std::optional<std::string> announced;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"  Anna's iPhone \n", "Anna's iPhone"},
      {std::nullopt, "Anna's iPhone"},
      {"   ", "Anna's iPhone"},
      {std::string(97, 'x'), "Anna's iPhone"},
      {"Anna\x01", "Anna's iPhone"},
      {"Anna\xE2\x80\x8D", "Anna's iPhone"},
      {"Bob", "Bob"},
  };
  for (const auto& c : cases) {
    open(b, CurrentTransportKind::lan, c.announced);
    EXPECT_EQ(nameStore_->displayName(b), c.stored) << c.announced.value_or("(none)");
  }
}

// MARK: Handover leases

TEST_F(CoordinatorAdmissionTest, ALeaseIsGrantedOnlyWhenEveryConditionHolds) {
  struct Case {
    const char* name;
    std::function<void(CoordinatorAdmissionTest&)> change;
    CurrentTransportKind current;
    CurrentTransportKind target;
    bool granted;
  };
  using K = CurrentTransportKind;
  const std::vector<Case> cases = {
      {"all hold", [](auto&) {}, K::lan, K::bluetooth, true},
      {"LAN to AWDL", [](auto&) {}, K::lan, K::awdl, true},
      {"same kind", [](auto&) {}, K::lan, K::lan, false},
      {"target usb", [](auto&) {}, K::lan, K::usb, false},
      {"current usb", [](auto&) {}, K::usb, K::lan, false},
      {"another App selected", [](auto& t) { ASSERT_TRUE(t.coordinator_->selectDevice(t.b)); }, K::lan, K::bluetooth,
       false},
      {"selection awaiting the cable side", [](auto& t) { t.awaitTransportForA(); }, K::lan, K::bluetooth, false},
      {"a cable carries the App", [](auto& t) { t.coordinator_->cableIdentityDidAuthenticate(route(1), t.a, "x"); },
       K::lan, K::bluetooth, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    auto stream = connected(a, c.current);
    c.change(*this);
    EXPECT_EQ(static_cast<bool>(coordinator_->handoverLease(a, c.target)), c.granted);
  }

  // Only authenticated, not yet active: no lease.
  fresh();
  auto waiting = open(a);
  ASSERT_EQ(coordinator_->admittedStream(a), base(waiting));
  EXPECT_FALSE(coordinator_->handoverLease(a, CurrentTransportKind::bluetooth));
  coordinator_->authenticatedConnectionDidBecomeActive(a, waiting);
  EXPECT_TRUE(coordinator_->handoverLease(a, CurrentTransportKind::bluetooth));
}

TEST_F(CoordinatorAdmissionTest, AGrantedLeaseTurnsFalseAsSoonAsAConditionFails) {
  struct Case {
    const char* name;
    std::function<void(CoordinatorAdmissionTest&, const std::shared_ptr<ScriptedStream>&)> flip;
  };
  const std::vector<Case> cases = {
      {"still holding", nullptr},
      {"a cable identity for the App is proven",
       [](auto& t, auto&) { t.coordinator_->cableIdentityDidAuthenticate(route(1), t.a, "x"); }},
      {"the selection moves to another App", [](auto& t, auto&) { ASSERT_TRUE(t.coordinator_->selectDevice(t.b)); }},
      {"the selection awaits the cable side", [](auto& t, auto&) { t.awaitTransportForA(); }},
      {"the stream ends", [](auto&, auto& stream) { stream->terminate(std::nullopt); }},
      {"a newer connection replaces it", [](auto& t, auto&) { t.open(t.a, CurrentTransportKind::awdl); }},
      {"the session is no longer active",
       [](auto& t, auto& stream) { t.coordinator_->authenticatedConnectionDidClose(t.a, stream); }},
      {"the stream moves onto the target's kind",
       [](auto&, auto& stream) { stream->setTransportKind(CurrentTransportKind::bluetooth); }},
      {"wireless is turned off", [](auto& t, auto&) { t.enable(false); }},
      {"the coordinator is gone", [](auto& t, auto&) { t.coordinator_.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    enable();
    auto stream = connected(a);
    auto lease = coordinator_->handoverLease(a, CurrentTransportKind::bluetooth);
    ASSERT_TRUE(lease);
    EXPECT_TRUE(lease());
    if (c.flip) c.flip(*this, stream);
    EXPECT_EQ(lease(), c.flip == nullptr);
    if (!coordinator_) build();
  }
}

// MARK: Transport queries

TEST_F(CoordinatorAdmissionTest, AWDLAndBluetoothAreReadFromTheCurrentStream) {
  EXPECT_FALSE(coordinator_->peerUsesAWDL(a)) << "no connection";
  EXPECT_FALSE(coordinator_->peerUsesBluetooth(a));

  auto connection = std::make_shared<ScriptedConnection>();
  connection->moveTo(net::ConnectionState::ready());
  net::Path awdl;
  awdl.status = net::PathStatus::satisfied;
  awdl.localEndpoint = net::HostPort{"fe80::1", 50000, "awdl0"};
  connection->setPath(awdl);
  auto stream = NetworkAuthenticatedOrderedByteStream::make(connection);
  coordinator_->authenticatedConnectionDidOpen({a, stream, std::nullopt});
  EXPECT_TRUE(coordinator_->peerUsesAWDL(a));
  EXPECT_FALSE(coordinator_->peerUsesBluetooth(a));

  // A path change is shown: the menu re-reads the marker.
  changes_ = 0;
  net::Path wifi = awdl;
  wifi.localEndpoint = net::HostPort{"192.0.2.1", 50000, "wlan0"};
  connection->setPath(wifi, true);
  run();
  EXPECT_EQ(changes_, 1);
  EXPECT_FALSE(coordinator_->peerUsesAWDL(a));
  connection->setPath(awdl);
  stream->cancel();
  EXPECT_FALSE(coordinator_->peerUsesAWDL(a)) << "a terminated stream";

  auto bluetooth = open(b, CurrentTransportKind::bluetooth);
  EXPECT_TRUE(coordinator_->peerUsesBluetooth(b));
  EXPECT_FALSE(coordinator_->peerUsesAWDL(b)) << "not a network stream";
}

// MARK: The cable's precedence

TEST_F(CoordinatorAdmissionTest, CableOwnershipStopsTheSessionCancelsEveryStreamAndParksReconnects) {
  auto selected = connected(a);
  auto standby = open(b);
  EXPECT_TRUE(coordinator_->cableIdentityDidAuthenticate(route(1), a, "Phone"));
  clearRecords();
  coordinator_->prepareForAuthenticatedCableOwnership();
  EXPECT_EQ(cablePreparations_, 1);
  EXPECT_EQ(selected->cancelCount(), 1);
  EXPECT_EQ(standby->cancelCount(), 1);
  EXPECT_FALSE(standby->isStandbyMonitoring());
  EXPECT_EQ(coordinator_->wirelessStatus(a), Status::offline);
  EXPECT_EQ(coordinator_->wirelessStatus(b), Status::offline);
  EXPECT_EQ(coordinator_->countedStreamCount(), 0u);
  EXPECT_EQ(changes_, 1);
  run();  // the cancelled streams' reports change nothing
  EXPECT_EQ(coordinator_->wirelessStatus(a), Status::offline);
  EXPECT_TRUE(kinds().empty());

  // The App reconnects at once: parked while the cable drives input, not offered to the
  // sessions (whose owner claim would fail).
  auto again = open(a);
  EXPECT_EQ(again->cancelCount(), 0);
  EXPECT_EQ(coordinator_->wirelessStatus(a), Status::authenticated);
  EXPECT_TRUE(offered_.empty());
  EXPECT_TRUE(again->isStandbyMonitoring());

  // At sleep the shell reports the cable's route gone: its row goes and the standby stream of
  // the selected App takes over input.
  coordinator_->cableDidDisconnect(route(1));
  auto snapshot = coordinator_->snapshot();
  EXPECT_FALSE(row(snapshot, a)->cableConnected);
  ASSERT_EQ(offered_.size(), 1u);
  EXPECT_EQ(offered_[0].stream, base(again));
  EXPECT_EQ(coordinator_->admittedStream(a), base(again));
  EXPECT_FALSE(again->isStandbyMonitoring());
}

TEST_F(CoordinatorAdmissionTest, ActiveReportsCountOnlyForTheCountedStream) {
  auto stream = open(a);
  coordinator_->authenticatedConnectionDidBecomeActive(a, std::make_shared<ScriptedStream>());
  EXPECT_EQ(coordinator_->wirelessStatus(a), Status::authenticated);
  coordinator_->authenticatedConnectionDidBecomeActive(a, stream);
  EXPECT_EQ(coordinator_->wirelessStatus(a), Status::connected);
  stream->terminate(std::nullopt);
  EXPECT_EQ(coordinator_->wirelessStatus(a), Status::offline) << "an ended stream reads offline at once";
  run();
  EXPECT_EQ(coordinator_->countedStream(a), nullptr);
}

// MARK: Pairing trust writer

TEST_F(CoordinatorAdmissionTest, ThePairingTrustWriterIsMadeForAnAppCertificate) {
  auto credential = net::testing::makeTestCredential("App");
  auto writer = coordinator_->pairingTrustWriter(credential.certificateDER);
  ASSERT_TRUE(writer);
  EXPECT_FALSE((*writer)->wroteRecord());
  auto refused = coordinator_->pairingTrustWriter(bytesOf("not a certificate"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), TLSIdentityError::invalidCertificate());
}

}  // namespace
}  // namespace lq::testing
