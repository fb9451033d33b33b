// The settings coordinator between the wireless runtime and the protocol session manager, on
// loopback with real TLS: two trusted test Apps, the coordinator wired as the composition root
// wires it (diagnostics, the lease provider, the cable preparer, the selection preparer, the
// acceptor with its active and stop reports, the pairing-window test and both connection
// hand-offs), a lifecycle over the runtime, and a cable connector whose confirmations the test
// releases. Events go to a recording poster.

#include <gtest/gtest.h>

#include <thread>

#include "devices/HelperWirelessSettingsCoordinator.h"
#include "support/ObservedPoster.h"
#include "wireless/HelperBluetoothLabs.h"
#include "wireless/WirelessEndToEndFixture.h"

namespace lq {
namespace {

using namespace std::chrono_literals;
using testing::TestApp;
using Coordinator = HelperWirelessSettingsCoordinator;
using Status = HelperWirelessPeer::Status;

// The service lifecycle over the runtime, as the composition root makes it.
class RuntimeLifecycle final : public HelperWirelessLifecycle {
 public:
  explicit RuntimeLifecycle(std::shared_ptr<HelperWirelessNetworkRuntime> runtime) : runtime_(std::move(runtime)) {}
  void start() override { runtime_->start(configuration_, true); }
  void stop() override { runtime_->stop(); }
  void setPairingWindowActive(bool active) override { runtime_->setPairingWindowActive(active, configuration_); }
  void setOnServiceFailure(ServiceFailureHandler handler) override {
    std::weak_ptr<HelperWirelessNetworkRuntime> weak = runtime_;
    runtime_->setOnFailure([weak, handler](const HelperWirelessRuntimeFailure& failure) {
      if (auto runtime = weak.lock()) runtime->stop();
      handler(failure);
    });
  }
  void setOnPairingListenerFailure(PairingListenerFailureHandler handler) override {
    runtime_->setOnPairingListenerFailure([handler](const HelperWirelessRuntimeFailure&) { handler(); });
  }

 private:
  std::shared_ptr<HelperWirelessNetworkRuntime> runtime_;
  HelperWirelessServiceConfiguration configuration_;
};

class CoordinatorEndToEndTest : public ::testing::Test, protected testing::WirelessEndToEndFixture {
 protected:
  void SetUp() override {
    storeRecords({recordFor(first_.certificateDER), recordFor(second_.certificateDER)});
    events_->setCursorLocation(Point{500, 400});
    events_->setCursorFollowsPostedMouseEvents(true);
    sink_ = testing::makeEventSink(CGEventInputSink::linuxPlatform(poster_, events_, events_), commands_);
  }
  void TearDown() override {
    if (coordinator_) main_.queue()->sync([this] { coordinator_.reset(); });
    stopWireless();
  }

  // Steps 12 to 20 of the composition root, by hand.
  void wireRuntime() override {
    auto main = main_.queue();
    main->sync([this] {
      coordinator_ =
          Coordinator::make(std::make_shared<UserDefaultsHelperWirelessPreference>(defaults_, "wirelessEnabled"),
                            std::make_shared<RuntimeLifecycle>(runtime_), trustStore_,
                            std::make_shared<UserDefaultsHelperWirelessPeerNameStore>(
                                defaults_, "wirelessPeerDisplayName.", "wirelessPeerAlias."),
                            nullptr, defaults_, "selectedInputDeviceIdentityID", 120, nullptr, nullptr, main_.queue());
    });
    std::weak_ptr<Coordinator> weak = coordinator_;
    auto manager = manager_;
    coordinator_->onDiagnostic = std::ref(diagnostics_);
    runtime_->setPreparedHandoverLeaseProvider(
        [weak, main](const Bytes& peerID, CurrentTransportKind kind) -> HelperWirelessNetworkRuntime::LeaseCheck {
          Coordinator::HandoverLease lease;
          auto ask = [&] {
            if (auto coordinator = weak.lock()) lease = coordinator->handoverLease(peerID, kind);
          };
          if (main->isCurrent())
            ask();
          else
            main->sync(ask);
          return lease;
        });
    coordinator_->authenticatedCableOwnershipPreparer = [manager] { manager->stopForCableReplacement(); };
    coordinator_->selectionInputPreparer = [manager](const std::optional<Bytes>& id) { manager->retainOnly(id); };
    coordinator_->authenticatedConnectionAcceptor = [manager, weak, main](AuthenticatedWirelessConnection connection) {
      std::weak_ptr<AuthenticatedOrderedByteStream> weakStream = connection.stream;
      Bytes peer = connection.peerID;
      bool accepted = manager->accept(
          std::move(connection),
          [weakStream, weak, main, peer] {
            auto stream = weakStream.lock();
            if (!stream) return;
            main->async([weak, stream, peer] {
              if (auto coordinator = weak.lock()) coordinator->authenticatedConnectionDidBecomeActive(peer, stream);
            });
          },
          [weakStream, weak, peer] {
            auto stream = weakStream.lock();
            auto coordinator = weak.lock();
            if (stream && coordinator) coordinator->authenticatedConnectionDidClose(peer, stream);
          });
      return accepted ? Coordinator::AuthenticatedConnectionAdmission::awaitingProtocol
                      : Coordinator::AuthenticatedConnectionAdmission::rejected;
    };
    runtime_->setPairingWindowAllowsUnknownPeer([weak, main] {
      bool open = false;
      auto ask = [&] {
        if (auto coordinator = weak.lock()) open = coordinator->snapshot().pairingWindow.has_value();
      };
      if (main->isCurrent())
        ask();
      else
        main->sync(ask);
      return open;
    });
    runtime_->setOnPairingConnection([weak, main](std::shared_ptr<NetworkPairingTLSConnection> connection) {
      main->async([weak, connection] {
        if (auto coordinator = weak.lock()) coordinator->acceptPairingConnection(connection);
      });
    });
    runtime_->setOnAuthenticatedConnection([weak, main](AuthenticatedWirelessConnection connection) {
      main->async([weak, connection] {
        if (auto coordinator = weak.lock()) coordinator->authenticatedConnectionDidOpen(connection);
      });
    });
    // The shell's hand-off to the cable connector: confirmations wait for the test.
    coordinator_->onSelectedDeviceChanged = [this](const std::optional<Bytes>&, Coordinator::Callback done) {
      heldConfirmations_.push_back(std::move(done));
    };
  }

  void startService() override {
    main_.queue()->sync([this] { coordinator_->setWirelessEnabled(true); });
  }

  // The cable connector confirms the newest selection change.
  void confirmSelection() {
    main_.queue()->sync([this] {
      ASSERT_FALSE(heldConfirmations_.empty());
      auto done = std::move(heldConfirmations_.back());
      heldConfirmations_.clear();
      done();
    });
  }

  // Polls `condition` on the main queue.
  bool eventually(const std::function<bool(Coordinator&)>& condition, std::chrono::milliseconds timeout = 5s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      bool holds = false;
      main_.queue()->sync([&] { holds = condition(*coordinator_); });
      if (holds) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  std::unique_ptr<TestApp> authenticated(const net::testing::TestCredential& credential, const std::string& name,
                                         std::optional<net::HostPort> address = std::nullopt) {
    auto app = TestApp::connect(address.value_or(helperAddress()), credential,
                                {.expectedHelperCertificate = helperIdentity().certificateDER()});
    if (!app || !app->authenticate(name)) return nullptr;
    return app;
  }

  Bytes idOf(const net::testing::TestCredential& credential) { return recordFor(credential.certificateDER).peerID; }

  // The first App selected, confirmed, said hello and moved the pointer once.
  std::unique_ptr<TestApp> drivingFirstApp() {
    auto app = authenticated(first_, "First");
    if (!app || !app->sendHello()) return nullptr;
    EXPECT_TRUE(eventually([&](Coordinator& c) { return c.selectedDeviceIdentityID() == idOf(first_); }));
    confirmSelection();
    if (!app->receiveHelloAcknowledgement()) return nullptr;
    EXPECT_TRUE(app->movePointer(1, 0));
    EXPECT_EQ(poster_->waitForPosted(1).size(), 1u);
    return app;
  }

  std::shared_ptr<events::testing::RecordingEventSystem> events_ =
      std::make_shared<events::testing::RecordingEventSystem>();
  std::shared_ptr<testing::ObservedPoster> poster_ = std::make_shared<testing::ObservedPoster>(events_);
  std::shared_ptr<CGEventInputSink> sink_;
  std::shared_ptr<UserDefaults> defaults_ = UserDefaults::makeInMemory();
  net::testing::TestCredential first_ = TestApp::makeCredential("First");
  net::testing::TestCredential second_ = TestApp::makeCredential("Second");
  std::shared_ptr<Coordinator> coordinator_;
  std::vector<Coordinator::Callback> heldConfirmations_;  // main queue
};

TEST_F(CoordinatorEndToEndTest, TheSelectedAppDrivesAfterTheConfirmationAndAnotherWaitsAsStandby) {
  startWireless(sink_);
  auto first = authenticated(first_, "First");
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->sendHello());
  ASSERT_TRUE(eventually([&](Coordinator& c) { return c.wirelessStatus(idOf(first_)) == Status::authenticated; }));
  EXPECT_FALSE(first->receiveHelloAcknowledgement(150ms)) << "parked until the cable side confirms";
  confirmSelection();
  ASSERT_TRUE(first->receiveHelloAcknowledgement());
  ASSERT_TRUE(first->movePointer(1, 0));
  ASSERT_EQ(poster_->waitForPosted(1).size(), 1u);
  EXPECT_TRUE(eventually([&](Coordinator& c) { return c.wirelessStatus(idOf(first_)) == Status::connected; }));

  auto second = authenticated(second_, "Second");
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->sendHello());
  ASSERT_TRUE(second->movePointer(0, 7));
  ASSERT_TRUE(eventually([&](Coordinator& c) { return c.wirelessStatus(idOf(second_)) == Status::authenticated; }));
  EXPECT_FALSE(second->receiveHelloAcknowledgement(150ms));
  EXPECT_FALSE(second->waitForClose(50ms)) << "open, as standby";
  EXPECT_EQ(events_->postedCount(), 1u) << "the standby App's input is not applied";
  main_.queue()->sync([&] {
    auto snapshot = coordinator_->snapshot();
    ASSERT_EQ(snapshot.wirelessPeers.size(), 2u);
    EXPECT_EQ(snapshot.wirelessPeers[0].reference, "First");
    EXPECT_EQ(snapshot.wirelessPeers[1].reference, "Second");
  });

  // Selecting the second App stops the first one's session and, once confirmed, admits it.
  main_.queue()->sync([&] { ASSERT_TRUE(coordinator_->selectDevice(idOf(second_))); });
  EXPECT_TRUE(first->waitForClose());
  confirmSelection();
  ASSERT_TRUE(second->receiveHelloAcknowledgement());
  ASSERT_TRUE(second->movePointer(0, 3));
  auto posted = poster_->waitForPosted(3);
  ASSERT_GE(posted.size(), 3u);
  EXPECT_EQ(posted.back().event.location().y, 410) << "its input drives the pointer now";
}

TEST_F(CoordinatorEndToEndTest, TheSelectedAppHandsOverToBluetoothUnderTheCoordinatorsLease) {
  bluetoothDefaults_->setBool(HelperBluetoothLabs::key, true);
  startWireless(sink_);
  auto lan = drivingFirstApp();
  ASSERT_TRUE(lan);
  ASSERT_TRUE(eventually([&](Coordinator& c) { return c.wirelessStatus(idOf(first_)) == Status::connected; }));

  // LAN to LAN: no lease, the offer is closed.
  auto again = TestApp::connect(helperAddress(), first_);
  ASSERT_TRUE(again && again->sendHandoverOffer());
  EXPECT_TRUE(again->waitForClose());

  auto loopback = bluetoothLoopbackAddress();
  ASSERT_TRUE(loopback) << "the Labs switch opened the loopback listener";
  auto bluetooth = TestApp::connect(*loopback, first_);
  ASSERT_TRUE(bluetooth && bluetooth->sendHandoverOffer());
  ASSERT_TRUE(bluetooth->receiveHandoverReady()) << "leased";
  ASSERT_TRUE(bluetooth->sendHandoverCommit());
  ASSERT_TRUE(bluetooth->receiveHelperHello());
  ASSERT_TRUE(bluetooth->sendHello());
  ASSERT_TRUE(bluetooth->receiveHelloAcknowledgement());
  EXPECT_TRUE(lan->waitForClose()) << "the LAN stream was replaced";
  ASSERT_TRUE(bluetooth->movePointer(0, 4));
  auto posted = poster_->waitForPosted(2);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted.back().event.location().y, 404);
  EXPECT_TRUE(eventually([&](Coordinator& c) { return c.peerUsesBluetooth(idOf(first_)); }));
}

TEST_F(CoordinatorEndToEndTest, AnUnpairedAppIsClosedAndRefusedWhenItComesBack) {
  startWireless(sink_);
  auto first = drivingFirstApp();
  ASSERT_TRUE(first);
  main_.queue()->sync([&] { ASSERT_TRUE(coordinator_->removeWirelessPeer(idOf(first_))); });
  EXPECT_TRUE(first->waitForClose());
  auto back =
      TestApp::connect(helperAddress(), first_, {.expectedHelperCertificate = helperIdentity().certificateDER()});
  EXPECT_FALSE(back && back->authenticate("First")) << "refused in the handshake";
  EXPECT_TRUE(runtime_->hasInputListener()) << "the other App is still trusted";
}

TEST_F(CoordinatorEndToEndTest, TheCableTakesInputAndFreesTheOwnerTokenBeforeItReturns) {
  startWireless(sink_);
  auto first = drivingFirstApp();
  ASSERT_TRUE(first);
  auto second = authenticated(second_, "Second");
  ASSERT_TRUE(second);
  ASSERT_TRUE(eventually([&](Coordinator& c) { return c.wirelessStatus(idOf(second_)) == Status::authenticated; }));

  // The cable connector, on its own queue, proves the selected App and takes input.
  auto connector = makeSerialQueue("Lumiquill.Helper.DirectLink");
  auto route = Uuid::random();
  const Uuid cableToken = Uuid::random();
  bool selected = false, claimed = false;
  connector->sync([&] {
    main_.queue()->sync([&] { selected = coordinator_->cableIdentityDidAuthenticate(route, idOf(first_), "First"); });
    main_.queue()->sync([&] { coordinator_->prepareForAuthenticatedCableOwnership(); });
    claimed = owner_->claim(cableToken);  // the cable session's claim right after the call
  });
  EXPECT_TRUE(selected);
  EXPECT_TRUE(claimed) << "the wireless session released the token before the call returned";
  EXPECT_TRUE(first->waitForClose());
  EXPECT_TRUE(second->waitForClose());

  // The App reconnects at once: admitted by the runtime, then parked while the cable drives.
  auto back = authenticated(first_, "First");
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->sendHello());
  ASSERT_TRUE(eventually([&](Coordinator& c) { return c.wirelessStatus(idOf(first_)) == Status::authenticated; }));
  EXPECT_FALSE(back->receiveHelloAcknowledgement(150ms));
  EXPECT_EQ(owner_->token(), cableToken);

  // The cable goes (at sleep too): input comes back to the waiting wireless connection.
  connector->sync([&] {
    owner_->release(cableToken);
    main_.queue()->sync([&] { coordinator_->cableDidDisconnect(route); });
  });
  ASSERT_TRUE(back->receiveHelloAcknowledgement());
  ASSERT_TRUE(back->movePointer(2, 0));
  EXPECT_EQ(poster_->waitForPosted(2).size(), 2u);
}

TEST_F(CoordinatorEndToEndTest, TurningWirelessOffClosesEveryConnectionAndTheListener) {
  startWireless(sink_);
  auto first = drivingFirstApp();
  ASSERT_TRUE(first);
  auto second = authenticated(second_, "Second");
  ASSERT_TRUE(second);
  ASSERT_TRUE(eventually([&](Coordinator& c) { return c.wirelessStatus(idOf(second_)) == Status::authenticated; }));
  main_.queue()->sync([&] { coordinator_->setWirelessEnabled(false); });
  EXPECT_TRUE(first->waitForClose());
  EXPECT_TRUE(second->waitForClose());
  EXPECT_FALSE(runtime_->hasInputListener());
  EXPECT_FALSE(TestApp::connect(helperAddress(), first_, {}, 500ms));
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (owner_->token() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(owner_->token()) << "the ended session released input";
}

}  // namespace
}  // namespace lq
