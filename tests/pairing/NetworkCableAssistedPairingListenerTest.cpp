// The cable-assisted pairing listener over scripted listeners and connections on virtual time:
// listening and its log lines, admission (one App at a time, the route, TLS profile and
// identity checks, the 15 s limit), the bootstrap frame and the hand-on with the connection's
// identity, late finish reports, and the cable lifecycle.

#include <gtest/gtest.h>

#include <algorithm>

#include "PairingListenerTestSupport.h"
#include "pairing/CablePairingLog.h"
#include "pairing/CablePairingRouteCheck.h"
#include "pairing/HelperCablePairingListenerLifecycle.h"
#include "pairing/NetworkCableAssistedPairingListener.h"
#include "platform/directlink/FakeDirectLinkProbe.h"

namespace lq {
namespace {

using namespace std::chrono_literals;
using net::ConnectionState;
using net::ListenerState;
using Error = NetworkCableAssistedPairingError;
using Log = CablePairingLog;

class CableListenerTest : public ::testing::Test, protected testing::PairingListenerFixture {
 protected:
  void SetUp() override {
    probe_->prove(kCableInterface);
    listener_ = NetworkCableAssistedPairingListener::make(identity_, CablePairingRouteCheck::verifier(probe_), queue_,
                                                          environment());
    observe(*listener_);
  }

  void startListening() {
    startAndBeReady([this] { listener_->start(); });
  }

  std::vector<std::string> stageLines() {
    std::vector<std::string> lines;
    for (const auto& record : log_.sink().records())
      if (record.category == Log::category) lines.push_back(record.message);
    return lines;
  }
  LogLevel levelOf(std::string_view line) {
    for (const auto& record : log_.sink().records())
      if (record.message == line) return record.level;
    ADD_FAILURE() << "not logged: " << line;
    return LogLevel::debug;
  }

  std::shared_ptr<directlink::FakeDirectLinkProbe> probe_ = std::make_shared<directlink::FakeDirectLinkProbe>();
  std::shared_ptr<NetworkCableAssistedPairingListener> listener_;
};

TEST_F(CableListenerTest, ListensForTheCableServiceWithTheSharedTlsOptionsAndLogsIt) {
  startListening();
  const auto& configuration = listener()->configuration();
  ASSERT_TRUE(configuration.service);
  EXPECT_EQ(configuration.service->name, "Lumiquill Cable Pairing");
  EXPECT_EQ(configuration.service->type, "_lumiquill-pair._tcp");
  EXPECT_EQ(configuration.service->domain, "") << "the default domain";
  EXPECT_TRUE(configuration.service->txtRecord.empty());
  const auto& parameters = configuration.parameters;
  ASSERT_TRUE(parameters.tls);
  EXPECT_EQ(parameters.tls->minimumVersion, net::kTlsVersion13);
  EXPECT_EQ(parameters.tls->maximumVersion, net::kTlsVersion13);
  EXPECT_TRUE(parameters.tls->peerAuthenticationRequired);
  EXPECT_FALSE(parameters.tls->sessionTicketsEnabled);
  EXPECT_FALSE(parameters.tls->sessionResumptionEnabled);
  EXPECT_EQ(parameters.tls->verifyQueue, queue_) << "the hook runs on the listener's queue";
  EXPECT_EQ(parameters.prohibitedInterfaceTypes, std::set{net::InterfaceType::cellular});
  EXPECT_FALSE(parameters.requiredInterface);
  EXPECT_FALSE(parameters.includePeerToPeer);
  ASSERT_EQ(advertiser_->active().size(), 1u);
  EXPECT_EQ(stageLines(), (std::vector<std::string>{std::string(Log::listenerStart), std::string(Log::listenerReady)}));
  EXPECT_EQ(log_.sink().records().front().subsystem, CablePairingLog::subsystemFor(Bundle::main()));

  // Any certificate whose key can be fingerprinted passes the handshake; trust is the
  // ceremony's business.
  EXPECT_TRUE(parameters.tls->verify({app_.certificateDER}));
  EXPECT_FALSE(parameters.tls->verify({bytesOf("not a certificate")}));

  listener_->start();
  run();
  EXPECT_EQ(listeners_.madeCount(), 1u) << "start() while listening changes nothing";
}

TEST_F(CableListenerTest, AnAppOverTheCableGetsAFreshBootstrapAndIsHandedOnWithItsIdentity) {
  startListening();
  const Date now = scheduler_.clock().now();
  auto connection = connectReady();

  ASSERT_EQ(handedOn_.size(), 1u);
  const testing::HandedOn handed = handedOn_[0];  // a copy: the next App grows the list
  EXPECT_EQ(handed.connection->connection(), connection);
  EXPECT_EQ(handed.connection->peerCredential(), app_.certificateDER);
  EXPECT_EQ(handed.connection->peerFingerprint(),
            ProductionTLSIdentityManager::canonicalPeerFingerprint(app_.certificateDER).value());
  EXPECT_NE(handed.id, PairingListenerConnectionID{});
  auto sent = sentBootstrap(*connection);
  ASSERT_TRUE(sent) << "one frame carrying the pairing URL";
  EXPECT_EQ(sent->helperFingerprint, helperFingerprint());
  EXPECT_EQ(sent->windowID, handed.bootstrap.windowID);
  EXPECT_EQ(sent->nonce, handed.bootstrap.nonce);
  EXPECT_EQ(handed.bootstrap.expiresAt, now.adding(120));
  EXPECT_FALSE(isClosed(connection));
  EXPECT_TRUE(failures_.empty());
  EXPECT_EQ(stageLines(),
            (std::vector<std::string>{std::string(Log::listenerStart), std::string(Log::listenerReady),
                                      std::string(Log::connectionAccepted), std::string(Log::transportReady),
                                      std::string(Log::bootstrapSending), std::string(Log::ceremonyStart)}));
  for (auto line : {Log::connectionAccepted, Log::transportReady, Log::bootstrapSending, Log::ceremonyStart})
    EXPECT_EQ(levelOf(line), LogLevel::defaultLevel) << line;

  advance(60s);
  EXPECT_FALSE(isClosed(connection)) << "once the frame is out, the ceremony's own deadlines apply";
  EXPECT_TRUE(listener_->hasActiveConnection()) << "kept until its ceremony ends";

  // Each connection gets a fresh bootstrap and a new identity.
  listener_->pairingDidFinish(handed.id);
  run();
  EXPECT_TRUE(isClosed(connection));
  auto next = connectReady();
  ASSERT_EQ(handedOn_.size(), 2u);
  EXPECT_NE(handedOn_[1].id, handed.id);
  EXPECT_NE(handedOn_[1].bootstrap.nonce, handed.bootstrap.nonce);
  EXPECT_NE(handedOn_[1].bootstrap.windowID, handed.bootstrap.windowID);
}

// Every refusal at ready closes the connection after its line (error level), sends nothing,
// reports noVerifiedCable and leaves the listener up for the next App.
TEST_F(CableListenerTest, ReadyConnectionsThatFailACheckAreClosedWithTheirLine) {
  struct Case {
    const char* name;
    std::optional<net::Path> path;
    std::shared_ptr<const net::TlsMetadata> metadata;
    std::string_view line;
    bool identityFails = false;
  };
  net::Path wifi = pathOver("wlan0", net::InterfaceType::wifi);
  net::Path loopback = pathOver("lo", net::InterfaceType::loopback);
  net::Path unscoped = cablePath();
  std::get<net::HostPort>(*unscoped.localEndpoint).interfaceName.reset();
  std::get<net::HostPort>(*unscoped.remoteEndpoint).interfaceName.reset();
  net::Path unproven = pathOver("enx9", net::InterfaceType::wiredEthernet);
  const Case cases[] = {
      {"no path", std::nullopt, nullptr, Log::routeRejected},
      {"over Wi-Fi", wifi, nullptr, Log::routeRejected},
      {"over loopback", loopback, nullptr, Log::routeRejected},
      {"endpoints without interface", unscoped, nullptr, Log::routeRejected},
      {"an interface the probe does not prove", unproven, nullptr, Log::routeRejected},
      {"TLS 1.2", cablePath(), metadataFor(app_.certificateDER, net::kTlsVersion12), Log::tlsProfileRejected},
      {"early data", cablePath(), metadataFor(app_.certificateDER, net::kTlsVersion13, true), Log::tlsProfileRejected},
      {"no App certificate", cablePath(), metadataFor({}), Log::identityOrBootstrapRejected},
      {"a certificate without a fingerprint", cablePath(), metadataFor(bytesOf("junk")),
       Log::identityOrBootstrapRejected},
      {"the helper's identity gone", cablePath(), nullptr, Log::identityOrBootstrapRejected, true},
  };
  startListening();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.sink().clear();
    failures_.clear();
    identity_->failing = c.identityFails;
    auto connection = connectReady(c.path, c.metadata);
    identity_->failing = false;
    EXPECT_TRUE(isClosed(connection));
    EXPECT_TRUE(connection->sentContents().empty()) << "nothing is sent to a refused App";
    EXPECT_EQ(failures_, std::vector{Error::noVerifiedCable});
    EXPECT_EQ(stageLines(), (std::vector<std::string>{std::string(Log::connectionAccepted),
                                                      std::string(Log::transportReady), std::string(c.line)}));
    EXPECT_EQ(levelOf(c.line), LogLevel::error);
    EXPECT_FALSE(listener_->hasActiveConnection());
  }
  EXPECT_TRUE(handedOn_.empty());
  EXPECT_FALSE(listener()->isCancelled());
  connectReady();
  EXPECT_EQ(handedOn_.size(), 1u) << "the next App over the cable is served";
}

TEST_F(CableListenerTest, ABootstrapThatCannotBeMadeIsRefused) {
  crypto::ScriptedSecureRandom random(Bytes(16, 1));  // a window identifier, then no nonce
  random_ = &random;
  listener_ = NetworkCableAssistedPairingListener::make(identity_, CablePairingRouteCheck::verifier(probe_), queue_,
                                                        environment());
  observe(*listener_);
  startListening();
  auto connection = connectReady();
  EXPECT_TRUE(isClosed(connection));
  EXPECT_TRUE(log_.sink().contains(Log::identityOrBootstrapRejected));
  EXPECT_EQ(failures_, std::vector{Error::noVerifiedCable});
}

TEST_F(CableListenerTest, ASecondAppWhileOneIsActiveIsClosedAndTheFirstIsUndisturbed) {
  startListening();
  auto first = arrive();
  auto second = arrive();
  EXPECT_TRUE(isClosed(second));
  EXPECT_FALSE(second->isStarted()) << "closed at once, before any TLS";
  first->moveTo(ConnectionState::ready());
  run();
  ASSERT_EQ(handedOn_.size(), 1u);
  EXPECT_FALSE(isClosed(first));

  auto third = arrive();  // while the first one's ceremony runs
  EXPECT_TRUE(isClosed(third));
  EXPECT_FALSE(isClosed(first));
  EXPECT_EQ(handedOn_.size(), 1u);
  EXPECT_EQ(std::ranges::count(stageLines(), std::string(Log::connectionAccepted)), 1) << "refusals are not logged";
  EXPECT_TRUE(failures_.empty());
}

TEST_F(CableListenerTest, AConnectionThatNeverGetsReadyIsClosedAfter15Seconds) {
  startListening();
  auto connection = arrive();
  advance(14'999ms);
  EXPECT_FALSE(isClosed(connection));
  advance(1ms);
  EXPECT_TRUE(isClosed(connection));
  EXPECT_EQ(failures_, std::vector{Error::timedOut});
  EXPECT_EQ(stageLines().back(), Log::connectionAccepted) << "a time-out is not logged";

  // A failed connection is forgotten silently, and the next App is served.
  failures_.clear();
  auto failed = arrive();
  failed->moveTo(ConnectionState::failed(net::NetError::posix(ECONNRESET)));
  run();
  EXPECT_FALSE(listener_->hasActiveConnection());
  EXPECT_TRUE(failures_.empty());
  connectReady();
  EXPECT_EQ(handedOn_.size(), 1u);
}

TEST_F(CableListenerTest, AFrameThatCannotBeSentEndsTheConnection) {
  startListening();
  auto connection = arrive();
  connection->setSendError(net::NetError::posix(EPIPE));
  connection->moveTo(ConnectionState::ready());
  run();
  EXPECT_TRUE(isClosed(connection));
  EXPECT_TRUE(handedOn_.empty());
  EXPECT_EQ(failures_, std::vector{Error::failed});
  EXPECT_FALSE(log_.sink().contains(Log::ceremonyStart));
  EXPECT_FALSE(listener_->hasActiveConnection());
}

TEST_F(CableListenerTest, WithNobodyToTakeItTheConnectionIsClosedNotKept) {
  listener_->setOnConnection(nullptr);
  startListening();
  auto connection = connectReady();
  EXPECT_TRUE(isClosed(connection));
  EXPECT_FALSE(listener_->hasActiveConnection()) << "a kept connection would turn every later App away";
}

// The ceremony's end names its connection: a report for a connection that is no longer the
// active one (a late completion, or a refusal of a connection the listener already let go)
// leaves the active one alone.
TEST_F(CableListenerTest, OnlyTheActiveConnectionsFinishClosesIt) {
  startListening();
  auto first = connectReady();
  const auto firstID = handedOn_.at(0).id;
  listener_->pairingDidFinish(PairingListenerConnectionID{firstID.value + 100});
  run();
  EXPECT_FALSE(isClosed(first));

  listener_->pairingDidFinish(firstID);
  run();
  EXPECT_TRUE(isClosed(first));
  auto second = connectReady();
  ASSERT_EQ(handedOn_.size(), 2u);
  listener_->pairingDidFinish(firstID);  // the first ceremony's end, reported twice
  run();
  EXPECT_FALSE(isClosed(second));
  EXPECT_TRUE(listener_->hasActiveConnection());
  EXPECT_TRUE(arrive()->cancelCount() > 0) << "the second is still the one being served";
}

TEST_F(CableListenerTest, StopClosesTheActiveConnectionAndTheListenerUntilTheNextStart) {
  startListening();
  auto connection = connectReady();
  auto first = listener();
  listener_->stop();
  run();
  EXPECT_TRUE(isClosed(connection));
  EXPECT_TRUE(first->isCancelled());
  EXPECT_TRUE(advertiser_->active().empty());
  EXPECT_FALSE(listener_->isListening());

  startListening();
  EXPECT_EQ(listeners_.madeCount(), 2u);
  connectReady();
  EXPECT_EQ(handedOn_.size(), 2u);
}

TEST_F(CableListenerTest, AFailedListenerIsLoggedAndStaysStoppedUntilTheNextStart) {
  startListening();
  auto failed = listener();
  failed->moveTo(ListenerState::failed(net::NetError::posix(ENETDOWN)));
  run();
  EXPECT_TRUE(failed->isCancelled());
  EXPECT_FALSE(listener_->isListening());
  EXPECT_EQ(failures_, std::vector{Error::failed});
  EXPECT_EQ(stageLines().back(), Log::listenerFailed);
  EXPECT_EQ(levelOf(Log::listenerFailed), LogLevel::error);
  advance(60s);
  EXPECT_EQ(listeners_.madeCount(), 1u) << "not restarted on its own";

  startListening();
  EXPECT_TRUE(listener_->isListening());
}

TEST_F(CableListenerTest, NoIdentityOrNoListenerMeansIdentityUnavailable) {
  identity_->failing = true;
  listener_->start();
  run();
  EXPECT_EQ(failures_, std::vector{Error::identityUnavailable});
  EXPECT_EQ(listeners_.madeCount(), 0u);
  EXPECT_EQ(stageLines(), std::vector<std::string>{std::string(Log::listenerStart)});

  identity_->failing = false;
  listeners_.failNext(net::NetError::posix(EADDRINUSE));
  listener_->start();
  run();
  EXPECT_EQ(failures_, (std::vector{Error::identityUnavailable, Error::identityUnavailable}));
  EXPECT_FALSE(listener_->isListening());
}

TEST_F(CableListenerTest, WorkForAListenerThatIsGoneDoesNothing) {
  listener_->start();
  std::weak_ptr<NetworkCableAssistedPairingListener> weak = listener_;
  listener_.reset();
  run();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(listeners_.madeCount(), 0u);
}

// MARK: The route check

TEST(CablePairingRouteCheckTest, AcceptsOnlyARouteOverTheProvenDirectLink) {
  using Fixture = testing::PairingListenerFixture;
  directlink::FakeDirectLinkProbe probe;
  probe.prove("enx0");
  probe.prove("lo");
  probe.prove("wlan0");
  const net::Path good = Fixture::cablePath();
  EXPECT_TRUE(CablePairingRouteCheck::accepts(good, probe));
  EXPECT_TRUE(CablePairingRouteCheck::accepts(Fixture::pathOver("enx0", net::InterfaceType::other), probe));

  auto changed = [&](auto change) {
    net::Path path = good;
    change(path);
    return path;
  };
  auto local = [](net::Path& p) -> net::HostPort& { return std::get<net::HostPort>(*p.localEndpoint); };
  auto remote = [](net::Path& p) -> net::HostPort& { return std::get<net::HostPort>(*p.remoteEndpoint); };
  const std::pair<const char*, net::Path> refused[] = {
      {"1 unsatisfied", changed([](net::Path& p) { p.status = net::PathStatus::unsatisfied; })},
      {"2 no local endpoint", changed([](net::Path& p) { p.localEndpoint.reset(); })},
      {"2 remote is a service", changed([](net::Path& p) {
         p.remoteEndpoint = net::ServiceEndpoint{"Phone", "_x._tcp", "local.", "enx0"};
       })},
      {"3 local without interface", changed([&](net::Path& p) { local(p).interfaceName.reset(); })},
      {"4 remote without interface", changed([&](net::Path& p) { remote(p).interfaceName.reset(); })},
      {"4 remote on another interface", changed([&](net::Path& p) { remote(p).interfaceName = "enx1"; })},
      {"5 interface not available", changed([](net::Path& p) { p.availableInterfaces[0].name = "enx1"; })},
      {"5 its type not used", changed([](net::Path& p) { p.usedInterfaceTypes = {net::InterfaceType::other}; })},
      {"5 the first of that name counts", changed([](net::Path& p) {
         p.availableInterfaces.insert(p.availableInterfaces.begin(), {"enx0", net::InterfaceType::cellular, 3});
       })},
      {"6 also uses Wi-Fi", changed([](net::Path& p) { p.usedInterfaceTypes.insert(net::InterfaceType::wifi); })},
      {"6 also uses cellular",
       changed([](net::Path& p) { p.usedInterfaceTypes.insert(net::InterfaceType::cellular); })},
      {"6 Wi-Fi interface", Fixture::pathOver("wlan0", net::InterfaceType::wifi)},
      {"6 loopback", Fixture::pathOver("lo", net::InterfaceType::loopback)},
      {"7 not proven", Fixture::pathOver("enx5", net::InterfaceType::wiredEthernet)},
  };
  for (const auto& [name, path] : refused) EXPECT_FALSE(CablePairingRouteCheck::accepts(path, probe)) << name;

  probe.set("enx0", directlink::DirectLinkProbeAnswer::queryFailed);
  EXPECT_FALSE(CablePairingRouteCheck::accepts(good, probe)) << "a failed probe proves nothing";
  EXPECT_FALSE(CablePairingRouteCheck::verifier(nullptr)(good));
}

// MARK: Lifecycle

class RecordingCableListener final : public HelperCablePairingListening {
 public:
  void start() override { calls.push_back("start"); }
  void stop() override { calls.push_back("stop"); }
  std::vector<std::string> calls;
};

TEST(HelperCablePairingListenerLifecycleTest, RunsTheListenerForTheFirstVerifiedCableGeneration) {
  auto listener = std::make_shared<RecordingCableListener>();
  HelperCablePairingListenerLifecycle lifecycle(listener);
  int deactivated = 0;
  lifecycle.setOnDeactivated([&] {
    EXPECT_EQ(listener->calls.back(), "stop") << "the listener is stopped first";
    ++deactivated;
  });
  const Uuid first = Uuid::random(), second = Uuid::random();

  lifecycle.deactivate();
  EXPECT_TRUE(listener->calls.empty()) << "nothing remembered, nothing to stop";
  lifecycle.verifiedCableDidConnect(first);
  lifecycle.verifiedCableDidConnect(second);
  EXPECT_EQ(listener->calls, std::vector<std::string>{"start"}) << "a new generation while one is remembered";
  EXPECT_EQ(lifecycle.cableGenerationID(), first);
  lifecycle.verifiedCableDidDisconnect(second);
  EXPECT_EQ(listener->calls.size(), 1u) << "the disconnect of another generation";

  lifecycle.deactivate();  // sleep
  lifecycle.deactivate();
  EXPECT_EQ(listener->calls, (std::vector<std::string>{"start", "stop"}));
  EXPECT_EQ(deactivated, 1);
  EXPECT_FALSE(lifecycle.cableGenerationID());

  lifecycle.verifiedCableDidConnect(second);
  lifecycle.verifiedCableDidDisconnect(second);
  EXPECT_EQ(listener->calls, (std::vector<std::string>{"start", "stop", "start", "stop"}));
  EXPECT_EQ(deactivated, 2);
}

}  // namespace
}  // namespace lq
