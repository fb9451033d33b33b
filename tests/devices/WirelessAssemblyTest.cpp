// The wireless composition root and its service lifecycle on virtual time: the lifecycle over a
// recording runtime (events, order, failures, network changes), then the whole assembly over
// scripted listeners and connections — the Keychain names of its defaults, the roll-back of
// unfinished ceremonies, the acceptor, the waits of the listener queue for the main queue (and
// the pairing flood that must not ask it anything), a failed pairing listener that closes only
// the window, a failed service tried again after a network change, and what the callbacks do
// once the coordinator is gone.

#include <gtest/gtest.h>

#include <atomic>

#include "devices/HelperWirelessProductAssembly.h"
#include "input/testing/RecordingInputEventSink.h"
#include "platform/keychain/InMemoryKeychain.h"
#include "platform/net/testing/RecordingServiceAdvertiser.h"
#include "platform/net/testing/ScriptedConnection.h"
#include "platform/net/testing/TestIdentity.h"
#include "platform/testing/VirtualTime.h"
#include "wireless/WirelessTlsFixture.h"
#include "wireless/testing/ScriptedListener.h"
#include "wireless/testing/ScriptedStream.h"

namespace lq {
namespace {

using namespace std::chrono_literals;
using Kind = WirelessRuntimeDiagnosticEvent::Kind;
using net::ConnectionState;
using net::ListenerState;
using net::testing::ScriptedConnection;
using testing::ScriptedListener;
using Coordinator = HelperWirelessSettingsCoordinator;

// MARK: The lifecycle over a recording runtime

class RecordingRuntime final : public HelperWirelessServiceRuntime {
 public:
  explicit RecordingRuntime(std::vector<std::string>& log) : log_(log) {}
  void setOnFailure(FailureHandler handler) override { onFailure = std::move(handler); }
  void setOnPairingListenerFailure(FailureHandler handler) override { onPairingFailure = std::move(handler); }
  void start(const HelperWirelessServiceConfiguration& configuration, bool includePeerToPeer) override {
    log_.push_back(std::string("runtime.start p2p=") + (includePeerToPeer ? "yes" : "no"));
    configurations.push_back(configuration);
  }
  void stop() override { log_.push_back("runtime.stop"); }
  void setPairingWindowActive(bool active, const HelperWirelessServiceConfiguration& configuration) override {
    log_.push_back(std::string("runtime.window ") + (active ? "on" : "off"));
    configurations.push_back(configuration);
  }
  FailureHandler onFailure;
  FailureHandler onPairingFailure;
  std::vector<HelperWirelessServiceConfiguration> configurations;

 private:
  std::vector<std::string>& log_;
};

class ServiceLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_->sync([&] {
      lifecycle_ = HelperWirelessServiceLifecycle::make(
          runtime_, [this](const WirelessRuntimeDiagnosticEvent& e) { log_.push_back(e.description()); }, main_);
      lifecycle_->setOnServiceFailure(
          [this](const HelperWirelessRuntimeFailure& f) { log_.push_back("coordinator.failed " + describe(f)); });
      lifecycle_->setOnPairingListenerFailure([this] { log_.push_back("coordinator.pairing_failed"); });
    });
  }

  testing::VirtualScheduler scheduler_;
  std::shared_ptr<testing::VirtualQueue> main_ = scheduler_.makeMainQueue();
  std::shared_ptr<SerialQueue> assemblyMain_;  // the assembly's main queue (main_ when none)
  std::shared_ptr<testing::VirtualQueue> listenerQueue_ = scheduler_.makeQueue("Lumiquill.Wireless.Listener");
  std::vector<std::string> log_;
  std::shared_ptr<RecordingRuntime> runtime_ = std::make_shared<RecordingRuntime>(log_);
  std::shared_ptr<HelperWirelessServiceLifecycle> lifecycle_;
};

TEST_F(ServiceLifecycleTest, OperationsReachTheRuntimeWithTheOneConfigurationAndReportTheirSteps) {
  struct Row {
    std::string name;
    std::function<void(HelperWirelessServiceLifecycle&)> operation;
    std::vector<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"start", [](auto& l) { l.start(); }, {"wireless.listener start_requested", "runtime.start p2p=yes"}},
      {"stop while nothing runs", [](auto& l) { l.stop(); }, {"runtime.stop", "wireless.listener state=stopped"}},
      {"window on", [](auto& l) { l.setPairingWindowActive(true); }, {"runtime.window on"}},
      {"window off", [](auto& l) { l.setPairingWindowActive(false); }, {"runtime.window off"}},
  };
  for (const auto& row : rows) {
    log_.clear();
    main_->sync([&] { row.operation(*lifecycle_); });
    EXPECT_EQ(log_, row.expected) << row.name;
  }
  for (const auto& configuration : runtime_->configurations) {
    EXPECT_EQ(configuration, HelperWirelessServiceConfiguration{});
    EXPECT_EQ(configuration.serviceType, "_lumiquill-wifi._tcp");
    EXPECT_EQ(configuration.pairingServiceName, "Lumiquill Pairing");
  }
}

TEST_F(ServiceLifecycleTest, EachServiceFailureIsReportedOnceThenStopsTheRuntimeThenTellsTheCoordinator) {
  main_->sync([&] { runtime_->onFailure(NetworkWirelessRuntimeError::invalidIdentity); });
  const std::vector<std::string> once = {"wireless.listener state=failed", "runtime.stop",
                                         "coordinator.failed invalidIdentity"};
  EXPECT_EQ(log_, once);
  log_.clear();
  // A report from another queue is handled on the main queue.
  listenerQueue_->async([&] { runtime_->onFailure(NetworkWirelessRuntimeError::invalidIdentity); });
  scheduler_.runUntilIdle();
  EXPECT_EQ(log_, once);
}

TEST_F(ServiceLifecycleTest, APairingListenerFailureClosesOnlyThePairingWindow) {
  listenerQueue_->async([&] { runtime_->onPairingFailure(net::NetError::posix(EADDRINUSE)); });
  scheduler_.runUntilIdle();
  EXPECT_EQ(log_, (std::vector<std::string>{"wireless.listener state=failed", "coordinator.pairing_failed"}))
      << "reported once, on the main queue; the runtime keeps running";
}

TEST_F(ServiceLifecycleTest, NetworkChangesReachTheHandlerOnTheMainQueueWhileTheLifecycleLives) {
  std::function<void()> report;
  int observing = 0;
  auto source = [&](std::function<void()> onChange) -> std::shared_ptr<void> {
    report = std::move(onChange);
    ++observing;
    return std::shared_ptr<void>(nullptr, [&](void*) { --observing; });
  };
  int changes = 0;
  main_->sync([&] {
    lifecycle_->observeNetworkChanges(source, [&] {
      EXPECT_TRUE(main_->isCurrent());
      ++changes;
    });
  });
  EXPECT_EQ(observing, 1);
  listenerQueue_->async([&] { report(); });
  scheduler_.runUntilIdle();
  EXPECT_EQ(changes, 1);
  lifecycle_.reset();
  EXPECT_EQ(observing, 0) << "the observation ends with the lifecycle";
  report();
  scheduler_.runUntilIdle();
  EXPECT_EQ(changes, 1);
}

// MARK: The assembly over scripted listeners

class NullPeripheral final : public BluetoothL2CAPPeripheralControlling {
 public:
  void start(std::uint16_t, Bytes) override {}
  void setPairingPort(std::optional<std::uint16_t>) override {}
  void stop() override {}
};

const Bytes kHelloNoName{0xA6, 0x02, 0x01, 0x00};
const Bytes kHandoverOffer{0xA6, 0x02, 0x03, 0x00};

// Passes everything on to the queue it wraps, counting what other code asks of it.
class CountingQueue final : public SerialQueue {
 public:
  explicit CountingQueue(std::shared_ptr<SerialQueue> inner) : inner_(std::move(inner)) {}
  const std::string& label() const override { return inner_->label(); }
  void async(Work work) override {
    ++asked_;
    inner_->async(std::move(work));
  }
  bool sync(const Work& work) override {
    ++asked_;
    return inner_->sync(work);
  }
  std::shared_ptr<WorkItem> asyncAfter(Delay delay, Work work) override {
    ++asked_;
    return inner_->asyncAfter(delay, std::move(work));
  }
  bool isCurrent() const override { return inner_->isCurrent(); }
  int asked() const { return asked_.load(); }

 private:
  const std::shared_ptr<SerialQueue> inner_;
  std::atomic<int> asked_{0};
};

class WirelessAssemblyTest : public ::testing::Test, protected testing::WirelessTlsFixture {
 protected:
  HelperWirelessAssemblyEnvironment environment() {
    HelperWirelessAssemblyEnvironment environment;
    environment.mainQueue = assemblyMain_ ? assemblyMain_ : main_;
    environment.defaults = defaults_;
    environment.keychain = keychain_;
    environment.bundleIdentifier = "app.test";
    environment.listenerQueue = listenerQueue_;
    environment.runtime.advertiser = advertiser_;
    environment.runtime.makeListener = [this](net::ListenerConfiguration c) { return listeners_.make(std::move(c)); };
    environment.runtime.bluetooth = std::make_shared<NullPeripheral>();
    environment.runtime.notificationCenter = &notifications_;
    environment.inputOwner = std::make_shared<HelperCurrentInputOwner>();
    environment.sessions.makeQueue = [this](std::string label) -> std::shared_ptr<SerialQueue> {
      return scheduler_.makeQueue(std::move(label));
    };
    environment.sessions.clock = &scheduler_.clock();
    environment.sessions.supportDiagnostics = std::make_shared<SupportDiagnostics>();
    environment.localDisplayName = [] { return std::optional<std::string>("Studio Mac"); };
    environment.networkChanges = [this](std::function<void()> onChange) -> std::shared_ptr<void> {
      networkChange_ = std::move(onChange);
      return std::make_shared<int>(0);
    };
    environment.clock = &scheduler_.clock();
    return environment;
  }

  // The assembly with the defaults for store and identity (over this test's keychain) unless
  // given.
  void build(std::shared_ptr<WirelessTLSIdentityProviding> identity = nullptr,
             std::shared_ptr<PeerTrustStoring> store = nullptr) {
    main_->sync([&] {
      product_ = HelperWirelessProductAssembly::makeProduct(
          engine_, [] { return std::uint64_t{0x721F}; }, std::move(identity), std::move(store),
          [this](const WirelessRuntimeDiagnosticEvent& e) { events_.push_back(e.kind()); }, environment());
      product_.coordinator->onPairingWindowClosed = [this] { ++windowsClosed_; };
    });
  }
  // The assembly over the fixture's identity and store ("app.test" names).
  void buildOverFixture() {
    build(std::make_shared<ManagedWirelessTLSIdentityProvider>(identityManager()), trustStore_);
  }

  void run() { scheduler_.runUntilIdle(); }
  template <class Work>
  void onMain(Work work) {
    main_->sync(work);
    run();
  }

  // The service started through the coordinator, its input listener ready.
  std::shared_ptr<ScriptedListener> startedService() {
    onMain([&] { product_.coordinator->setWirelessEnabled(true); });
    auto live = listeners_.live();
    EXPECT_EQ(live.size(), 1u);
    if (live.empty()) return nullptr;
    live[0]->moveTo(ListenerState::ready());
    run();
    return live[0];
  }

  std::shared_ptr<ScriptedConnection> connect(const std::shared_ptr<ScriptedListener>& through,
                                              const Bytes& certificateDER) {
    auto connection = std::make_shared<ScriptedConnection>();
    std::vector<Bytes> chain{certificateDER};
    connection->setTlsMetadata(std::make_shared<net::TlsMetadata>(net::kTlsVersion13, false, chain, nullptr));
    net::Path path;
    path.status = net::PathStatus::satisfied;
    path.localEndpoint = net::HostPort{"192.0.2.1", 50000, "wlan0"};
    connection->setPath(path);
    EXPECT_TRUE(through->deliver(connection));
    run();
    connection->moveTo(ConnectionState::ready());
    run();
    return connection;
  }
  void arrive(const std::shared_ptr<ScriptedConnection>& c, Bytes bytes) {
    ASSERT_TRUE(c->completeReceive({std::move(bytes), false, std::nullopt})) << "nothing was being read";
    run();
  }

  testing::VirtualScheduler scheduler_;
  std::shared_ptr<testing::VirtualQueue> main_ = scheduler_.makeMainQueue();
  std::shared_ptr<SerialQueue> assemblyMain_;  // the assembly's main queue (main_ when none)
  std::shared_ptr<testing::VirtualQueue> listenerQueue_ = scheduler_.makeQueue("Lumiquill.Wireless.Listener");
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::makeInMemory();
  std::shared_ptr<net::testing::RecordingServiceAdvertiser> advertiser_ =
      std::make_shared<net::testing::RecordingServiceAdvertiser>();
  testing::ScriptedListenerFactory listeners_;
  NotificationCenter notifications_;
  std::shared_ptr<SafeInputEngine> engine_ =
      std::make_shared<SafeInputEngine>(std::make_shared<testing::RecordingInputEventSink>(), true, nullptr);
  std::function<void()> networkChange_;
  net::testing::TestCredential app_ = net::testing::makeTestCredential("App");
  HelperWirelessProduct product_;
  std::vector<Kind> events_;
  int windowsClosed_ = 0;
};

TEST_F(WirelessAssemblyTest, WithoutStoreOrIdentityTheDefaultsUseTheHelpersKeychainNames) {
  build();
  std::optional<Bytes> fingerprint;
  onMain([&] { fingerprint = product_.coordinator->localIdentityFingerprint(); });
  ASSERT_TRUE(fingerprint) << "the identity is made on first use";
  EXPECT_TRUE(keychain_->contents(KeychainItemID::privateKey(bytesOf("app.test.tls-key-v1"))));
  EXPECT_TRUE(keychain_->contents(KeychainItemID::genericPassword("app.test.identity", "local-tls-certificate-v1")));
  auto identity = HelperWirelessProductAssembly::makeIdentityProvider(keychain_, "app.test")->loadIdentity();
  ASSERT_TRUE(identity);
  EXPECT_EQ(ProductionTLSIdentityManager::canonicalPeerFingerprint(*identity).value(), *fingerprint)
      << "makeIdentityProvider() finds the same identity";

  // The default store and the shell's store are one Keychain item.
  auto record = recordFor(app_.certificateDER, TrustRecordState::prepared);
  ASSERT_TRUE(HelperWirelessProductAssembly::makeTrustStore(keychain_, "app.test")->prepareForNewCeremony(record));
  EXPECT_TRUE(keychain_->contents(KeychainItemID::genericPassword("app.test.peers", "paired-peers-v1")));
  ASSERT_TRUE(product_.trustStore->activatePrepared(record.peerID));
  bool trusted = false;
  onMain([&] { trusted = product_.coordinator->snapshot().wirelessPeers.size() == 1; });
  EXPECT_TRUE(trusted);
}

TEST_F(WirelessAssemblyTest, UnfinishedCeremoniesAreRolledBackAtOnceAndNothingStarts) {
  auto prepared = recordFor(app_.certificateDER, TrustRecordState::prepared);
  auto trusted = recordFor(net::testing::makeTestCredential("Other").certificateDER);
  storeRecords({prepared, trusted});
  defaults_->setBool("wirelessEnabled", true);
  buildOverFixture();
  auto records = trustStore_->records().value();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].state, TrustRecordState::tombstoned);
  EXPECT_EQ(records[1].state, TrustRecordState::trusted);
  EXPECT_EQ(listeners_.madeCount(), 0u) << "make starts nothing";
  EXPECT_TRUE(events_.empty());
  onMain([&] { product_.coordinator->snapshot(); });
  EXPECT_EQ(listeners_.madeCount(), 1u) << "the first snapshot applies the service rule";
}

// The store cannot be read at launch (the Keychain refuses interaction): the roll-back waits,
// and is written by the first read that works, at the latest when a pairing window opens.
TEST_F(WirelessAssemblyTest, ALaunchRollBackTheStoreRefusedIsWrittenBeforeAPairingWindowOpens) {
  storeRecords({recordFor(app_.certificateDER, TrustRecordState::prepared)});
  defaults_->setBool("wirelessEnabled", true);
  auto storedState = [&] {
    auto stored = keychain_->contents(KeychainItemID::genericPassword("app.test.peers", "paired-peers-v1"));
    return PeerTrustStore::Envelope::decode(stored.value()).value().at(0).state;
  };
  keychain_->setStatusForEveryCall(keychain_status::interactionNotAllowed);
  buildOverFixture();
  keychain_->setStatusForEveryCall(std::nullopt);
  EXPECT_EQ(storedState(), TrustRecordState::prepared);

  std::optional<HelperPairingWindow> window;
  onMain([&] { window = product_.coordinator->beginPairingWindow(); });
  ASSERT_TRUE(window);
  EXPECT_EQ(storedState(), TrustRecordState::tombstoned) << "the App may pair in this window";
}

TEST_F(WirelessAssemblyTest, TheAcceptorAdmitsIntoASessionOrRejectsButNeverParksAsStandby) {
  buildOverFixture();
  auto offer = [&](std::uint8_t who) {
    Coordinator::AuthenticatedConnectionAdmission answer{};
    main_->sync([&] {
      answer = product_.coordinator->authenticatedConnectionAcceptor(
          {Bytes(32, who), std::make_shared<testing::ScriptedStream>(), std::nullopt});
    });
    return answer;
  };
  EXPECT_EQ(offer(0xA1), Coordinator::AuthenticatedConnectionAdmission::awaitingProtocol);
  EXPECT_TRUE(product_.manager->activeSession());
  EXPECT_EQ(offer(0xB2), Coordinator::AuthenticatedConnectionAdmission::rejected) << "another App's session runs";
}

TEST_F(WirelessAssemblyTest, ATrustedAppIsAuthenticatedAndHandedToTheCoordinatorThroughTheWiring) {
  storeRecords({recordFor(app_.certificateDER)});
  buildOverFixture();
  auto listener = startedService();
  ASSERT_TRUE(listener);
  EXPECT_EQ(events_, (std::vector{Kind::listenerStartRequested, Kind::listenerReady}));
  auto connection = connect(listener, app_.certificateDER);
  arrive(connection, kHelloNoName);
  const Bytes id = recordFor(app_.certificateDER).peerID;
  HelperWirelessPeer::Status status{};
  bool counted = false;
  onMain([&] {
    status = product_.coordinator->wirelessStatus(id);
    counted = product_.coordinator->countedStream(id) != nullptr;
  });
  EXPECT_NE(status, HelperWirelessPeer::Status::offline) << "the hand-off reached the coordinator";
  EXPECT_TRUE(counted);
}

TEST_F(WirelessAssemblyTest, AFailedPairingListenerClosesTheWindowAndTheInputServiceKeepsRunning) {
  storeRecords({recordFor(app_.certificateDER)});
  buildOverFixture();
  ASSERT_TRUE(startedService());
  std::optional<HelperPairingWindow> window;
  onMain([&] { window = product_.coordinator->beginPairingWindow(); });
  ASSERT_TRUE(window);
  ASSERT_TRUE(product_.runtime->hasPairingListener()) << "the window test answered yes";
  events_.clear();
  // Peer-to-peer fails, then the LAN-only fallback fails too.
  listeners_.live().back()->moveTo(ListenerState::failed(net::NetError::posix(ENETDOWN)));
  run();
  ASSERT_TRUE(product_.runtime->hasPairingListener());
  listeners_.live().back()->moveTo(ListenerState::failed(net::NetError::posix(ENETDOWN)));
  run();

  EXPECT_EQ(events_, std::vector{Kind::listenerFailed}) << "once, and the service is not stopped";
  EXPECT_EQ(windowsClosed_, 1);
  bool open = true;
  onMain([&] { open = product_.coordinator->snapshot().pairingWindow.has_value(); });
  EXPECT_FALSE(open);
  EXPECT_FALSE(product_.runtime->hasPairingListener());
  EXPECT_TRUE(product_.runtime->hasInputListener());
  EXPECT_TRUE(product_.coordinator->lifecycleStarted());
  EXPECT_FALSE(product_.coordinator->serviceFailure());
}

// A flood at the open pairing window: every connection within the bounds asks whether the
// window is open, and none of them may cost the main queue anything (a wait there freezes
// menus and alerts, and a snapshot reads the trust store).
TEST_F(WirelessAssemblyTest, PairingConnectionsAtAnOpenWindowNeverAskTheMainQueue) {
  auto main = std::make_shared<CountingQueue>(main_);
  assemblyMain_ = main;
  storeRecords({recordFor(app_.certificateDER)});
  buildOverFixture();
  ASSERT_TRUE(startedService());
  std::optional<HelperPairingWindow> window;
  onMain([&] { window = product_.coordinator->beginPairingWindow(); });
  ASSERT_TRUE(window);
  auto pairing = listeners_.live().back();
  ASSERT_EQ(pairing->configuration().service->name, "Lumiquill Pairing");

  auto flood = [&](int count, const std::string& prefix) {
    std::vector<std::shared_ptr<ScriptedConnection>> connections;
    for (int i = 0; i < count; ++i) {
      connections.push_back(std::make_shared<ScriptedConnection>(
          net::HostPort{prefix + std::to_string(i / 250) + "." + std::to_string(i % 250), 50000, std::nullopt}));
      EXPECT_TRUE(pairing->deliver(connections.back()));
    }
    listenerQueue_->sync([] {});  // only the listener queue's own work, no run()
    return connections;
  };
  const int before = main->asked();
  auto first = flood(200, "198.51.");
  EXPECT_EQ(main->asked(), before) << "the window test asked the main queue";
  auto started = std::count_if(first.begin(), first.end(), [](const auto& c) { return c->isStarted(); });
  EXPECT_EQ(started, static_cast<long>(WirelessAdmissionLimits::kMaxPending)) << "the window was open to them";

  // Past the window's end, before the main queue has closed it: refused all the same.
  for (auto& c : first) c->moveTo(ConnectionState::failed(net::NetError::posix(ECONNRESET)));
  listenerQueue_->sync([] {});
  scheduler_.clock().setNow(window->expiresAt.adding(1));
  auto late = flood(10, "203.0.");
  EXPECT_EQ(main->asked(), before);
  for (const auto& c : late) EXPECT_FALSE(c->isStarted());
  run();
}

TEST_F(WirelessAssemblyTest, AFailedServiceStopsIsShownAndIsTriedAgainAfterANetworkChange) {
  storeRecords({recordFor(app_.certificateDER)});
  buildOverFixture();
  ASSERT_TRUE(startedService());
  events_.clear();
  listeners_.live().back()->moveTo(ListenerState::failed(net::NetError::posix(ENETDOWN)));
  run();
  listeners_.live().back()->moveTo(ListenerState::failed(net::NetError::posix(ENETDOWN)));
  run();
  EXPECT_EQ(events_, (std::vector{Kind::listenerFailed, Kind::listenerStopped}));
  EXPECT_FALSE(product_.runtime->hasInputListener());
  EXPECT_FALSE(product_.coordinator->lifecycleStarted());
  EXPECT_TRUE(product_.coordinator->serviceFailure());
  onMain([&] { product_.coordinator->snapshot(); });
  EXPECT_FALSE(product_.runtime->hasInputListener()) << "not retried by a plain refresh";

  ASSERT_TRUE(networkChange_);
  listenerQueue_->async(networkChange_);  // the monitor's thread, in the helper
  run();
  EXPECT_TRUE(product_.runtime->hasInputListener()) << "the network changed: tried again";
  EXPECT_TRUE(product_.coordinator->lifecycleStarted());
  EXPECT_FALSE(product_.coordinator->serviceFailure());
}

TEST_F(WirelessAssemblyTest, OnceTheCoordinatorIsGoneTheWindowTestSaysNoNoLeaseIsGivenAndHandOffsAreDropped) {
  storeRecords({recordFor(app_.certificateDER)});
  buildOverFixture();
  auto listener = startedService();
  ASSERT_TRUE(listener);
  auto runtime = product_.runtime;
  auto manager = product_.manager;
  std::weak_ptr<Coordinator> weak = product_.coordinator;
  main_->sync([&] {
    product_.coordinator.reset();
    product_.lifecycle.reset();
  });
  ASSERT_TRUE(weak.expired());

  onMain([&] { runtime->setPairingWindowActive(true, HelperWirelessServiceConfiguration{}); });
  EXPECT_FALSE(runtime->hasPairingListener()) << "the window test answers false";

  auto handover = connect(listener, app_.certificateDER);
  arrive(handover, kHandoverOffer);
  EXPECT_TRUE(handover->sentContents().empty()) << "no lease: the offer is closed without a reply";
  EXPECT_GT(handover->cancelCount(), 0u);

  auto hello = connect(listener, app_.certificateDER);
  arrive(hello, kHelloNoName);
  EXPECT_FALSE(manager->activeSession()) << "the hand-off was dropped";
}

TEST(LocalDisplayNameTest, ThePrettyNameFirstThenTheHostNameEachOnlyWhenTheRuleAcceptsIt) {
  struct Row {
    std::optional<std::string> pretty, host, expected;
  };
  const std::vector<Row> rows = {
      {"Ada’s MacBook", "ada-laptop", "Ada’s MacBook"},
      {"  Studio  ", "studio", "Studio"},
      {std::nullopt, "ada-laptop", "ada-laptop"},
      {"", "ada-laptop", "ada-laptop"},
      {"   ", "ada-laptop", "ada-laptop"},
      {std::string(97, 'x'), "ada-laptop", "ada-laptop"},
      {"Tab\there", "ada-laptop", "ada-laptop"},
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, std::string(200, 'h'), std::nullopt},
  };
  for (const auto& row : rows)
    EXPECT_EQ(HelperWirelessProductAssembly::localDisplayName(row.pretty, row.host), row.expected)
        << row.pretty.value_or("(none)");
}

}  // namespace
}  // namespace lq
