// The coordinator end to end (see CoordinatorEndToEndFixture.h).

#include "CoordinatorEndToEndFixture.h"

namespace lq {
namespace {

using namespace std::chrono_literals;
using testing::TestApp;
using Coordinator = HelperWirelessSettingsCoordinator;
using Status = HelperWirelessPeer::Status;

class CoordinatorEndToEndTest : public testing::CoordinatorEndToEndFixture {};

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
