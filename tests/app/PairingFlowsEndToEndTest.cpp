// The pairing flows end to end on loopback, composed as the application delegate composes them
// (the wireless composition root and the flows over one trust store), with real TLS at both
// ends and test Apps on their own threads; the alerts and the window are fakes that the test
// answers. Recovery of a removed App through the flows' alert, and a pairing-window listener
// that cannot be made: the window closes while a trusted App goes on driving input.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "PairingFlowsLab.h"
#include "devices/HelperPeerDisplayNameResolver.h"
#include "localization/HelperPairingAlertText.h"
#include "pairing/RecordingPairingWindowView.h"
#include "platform/ui/testing/FakeUserInterface.h"
#include "support/MainThread.h"
#include "support/ObservedPoster.h"
#include "support/TestApp.h"
#include "support/TestAppPairing.h"

namespace lq {
namespace {

using namespace std::chrono_literals;
using testing::TestApp;
using testing::TestAppPairing;

class PairingFlowsEndToEndTest : public ::testing::Test {
 protected:
  void build(bool pairingListenerFails = false) {
    testing::PairingFlowsLab::Options options;
    options.alerts = alerts_;
    options.makeWindowView = [this] {
      views_.push_back(std::make_shared<testing::RecordingPairingWindowView>());
      return views_.back();
    };
    options.sink = testing::makeEventSink(CGEventInputSink::linuxPlatform(poster_, events_, events_), commands_);
    options.pairingListenerFails = pairingListenerFails;
    main_.queue()->sync([&] { lab_ = std::make_unique<testing::PairingFlowsLab>(main_.queue(), options); });
  }
  void TearDown() override {
    main_.queue()->sync([&] { lab_.reset(); });
  }

  bool eventually(const std::function<bool()>& condition) { return testing::eventuallyOn(*main_.queue(), condition); }

  // A record of the credential's App in the store, in `state` (through a finished ceremony).
  void storeRecord(const net::testing::TestCredential& credential, TrustRecordState state) {
    TrustRecord record;
    record.peerID = ProductionTLSIdentityManager::canonicalPeerFingerprint(credential.certificateDER).value();
    record.role = PeerRole::iosClient;
    record.publicCredential = credential.certificateDER;
    record.createdAt = Date{800'000'000.0};
    record.state = TrustRecordState::prepared;
    record.ceremonyID = Bytes(32, 0x5C);
    auto& store = lab_->trustStore();
    ASSERT_TRUE(store.prepareForNewCeremony(record));
    ASSERT_TRUE(store.activatePrepared(record.peerID));
    if (state == TrustRecordState::revoked) {
      ASSERT_TRUE(store.revoke(record.peerID));
    }
  }
  std::optional<TrustRecordState> stateOf(const net::testing::TestCredential& credential) {
    return testing::trustStateOf(lab_->trustStore(), credential.certificateDER);
  }

  testing::MainThread main_;
  std::shared_ptr<ui::testing::FakeAlertPresenter> alerts_ = std::make_shared<ui::testing::FakeAlertPresenter>();
  std::vector<std::shared_ptr<testing::RecordingPairingWindowView>> views_;  // main queue
  std::shared_ptr<events::testing::RecordingEventSystem> events_ =
      std::make_shared<events::testing::RecordingEventSystem>();
  std::shared_ptr<testing::ObservedPoster> poster_ = std::make_shared<testing::ObservedPoster>(events_);
  std::shared_ptr<SupportDiagnostics> commands_ = std::make_shared<SupportDiagnostics>();
  std::unique_ptr<testing::PairingFlowsLab> lab_;
};

TEST_F(PairingFlowsEndToEndTest, ARemovedAppIsRecoveredThroughTheAlertThatNamesItAndTheListenerStops) {
  build();
  const auto phone = TestApp::makeCredential("Phone");
  storeRecord(phone, TrustRecordState::revoked);
  main_.queue()->sync([&] { lab_->flows().startWirelessRecoveryListener(); });  // as the wireless menu does
  ASSERT_TRUE(eventually([&] { return lab_->flows().wirelessRecoveryListener()->isListening(); }));

  // An App without a recoverable record is refused in the handshake.
  std::string error;
  EXPECT_FALSE(TestAppPairing::connectForBootstrapFrame(lab_->recovery(), TestApp::makeCredential("Stranger"),
                                                        PairingBootstrap::recovery, 3s, &error));

  auto app = TestAppPairing::connectForBootstrapFrame(lab_->recovery(), phone, PairingBootstrap::recovery,
                                                      testing::kDefaultTimeout, &error);
  ASSERT_TRUE(app) << error;
  EXPECT_EQ(app->bootstrap().helperFingerprint, lab_->helperFingerprint());
  std::promise<std::string> shownCode;
  auto outcome = std::async(std::launch::async, [&] {
    return app->pair(true, "Phone", testing::kDefaultTimeout,
                     [&](const std::string& code) { shownCode.set_value(code); });
  });

  ASSERT_TRUE(eventually([&] { return !alerts_->presented().empty(); }));
  ui::testing::FakeAlertPresenter::Presented shown;
  main_.queue()->sync([&] { shown = alerts_->last(); });
  const std::string code = shownCode.get_future().get();
  auto id = ProductionTLSIdentityManager::canonicalPeerFingerprint(phone.certificateDER).value();
  EXPECT_EQ(shown.alert.message, "Restore Wireless Pairing?");
  EXPECT_EQ(
      shown.alert.informativeText,
      HelperWirelessRecoveryText::message(HelperWirelessRecoveryText::copy("en"),
                                          HelperPeerDisplayNameResolver::resolve(id, std::nullopt, std::nullopt), code))
      << "names the device and shows the App's code";
  ASSERT_TRUE(eventually([&] { return shown.handle->isButtonEnabled(0); })) << "once the App shows its code";
  main_.queue()->sync([&] { alerts_->answerSheetButton(0); });

  auto result = outcome.get();
  ASSERT_EQ(result.end, TestAppPairing::End::paired) << result.stoppedAt;
  EXPECT_EQ(stateOf(phone), TrustRecordState::trusted);
  EXPECT_TRUE(eventually([&] { return !lab_->flows().wirelessRecoveryListener()->isListening(); }))
      << "nothing is left to recover: the listener stops";
}

TEST_F(PairingFlowsEndToEndTest, APairingListenerThatCannotBeMadeClosesTheWindowAndTheTrustedAppDrivesOn) {
  build(/*pairingListenerFails=*/true);
  const auto phone = TestApp::makeCredential("Phone");
  storeRecord(phone, TrustRecordState::trusted);
  main_.queue()->sync([&] { lab_->coordinator().snapshot(); });
  ASSERT_TRUE(eventually([&] { return lab_->product().runtime->hasInputListener() && lab_->input().port != 0; }));

  auto app = TestApp::connect(lab_->input(), phone, {}, testing::kDefaultTimeout);
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->authenticate("Phone"));
  ASSERT_TRUE(app->sendHello());
  ASSERT_TRUE(app->receiveHelloAcknowledgement());
  ASSERT_TRUE(app->movePointer(5, 0));
  ASSERT_EQ(poster_->waitForPosted(1).size(), 1u);

  main_.queue()->sync([&] { lab_->flows().pairWirelessDevice(); });
  ASSERT_TRUE(eventually([&] { return !views_.empty() && views_.back()->closeCount > 0; }))
      << "the pairing listener failed: the window closes";
  main_.queue()->sync([&] {
    EXPECT_FALSE(lab_->flows().isPairingWindowShown());
    EXPECT_FALSE(lab_->coordinator().snapshot().pairingWindow);
    EXPECT_TRUE(lab_->coordinator().lifecycleStarted());
    EXPECT_FALSE(lab_->coordinator().serviceFailure());
  });
  EXPECT_TRUE(lab_->product().runtime->hasInputListener()) << "the input listener keeps running";

  ASSERT_TRUE(app->movePointer(7, 3));
  ASSERT_TRUE(app->ping(2));
  ASSERT_TRUE(app->receivePong());
  EXPECT_EQ(poster_->waitForPosted(2).size(), 2u) << "the trusted App still drives input";
}

}  // namespace
}  // namespace lq
