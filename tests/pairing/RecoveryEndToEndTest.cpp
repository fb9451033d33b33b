// Recovery end to end on loopback, with real TLS 1.3 at both ends: the recovery listener over
// the real trust store (in-memory keychain) admits only an App whose revoked or tombstoned
// record it finds, sends it the bootstrap frame and hands the connection to a flow composed as
// the application shell composes the recovery flow; the test App reads the frame, checks the
// helper against it and runs the ceremony as a recovery.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "ListenerPairingFlow.h"
#include "pairing/NetworkWirelessRecoveryListener.h"
#include "platform/crypto/Sha256.h"
#include "support/TestAppPairing.h"
#include "wireless/WirelessEndToEndFixture.h"

namespace lq {
namespace {

using testing::TestApp;
using testing::TestAppPairing;
using End = TestAppPairing::End;

class RecoveryEndToEndTest : public ::testing::Test, protected testing::WirelessTlsFixture {
 protected:
  void SetUp() override {
    storeRecords({recordFor(phone_.certificateDER, TrustRecordState::revoked)});
    PairingListenerEnvironment environment;
    environment.advertiser = advertiser_;
    // The helper listens everywhere; in tests only 127.0.0.1 is opened.
    environment.makeListener = [this](net::ListenerConfiguration configuration) {
      configuration.parameters.requiredLocalEndpoint = net::HostPort{"127.0.0.1", 0, std::nullopt};
      auto made = net::Listener::make(std::move(configuration));
      if (auto* listener = std::get_if<std::shared_ptr<net::Listener>>(&made)) port_ = (*listener)->port().value_or(0);
      return made;
    };
    std::shared_ptr<PeerTrustStoring> store = trustStore_;
    listener_ = NetworkWirelessRecoveryListener::make(
        std::make_shared<ManagedWirelessTLSIdentityProvider>(identityManager()),
        [store](const Bytes& fingerprint, const Bytes& certificate) {
          return testing::recoverableRecord(*store, fingerprint, certificate);
        },
        queue_, environment);
    std::weak_ptr<NetworkWirelessRecoveryListener> weakListener = listener_;
    flow_ = std::make_shared<testing::ListenerPairingFlow>(
        main_.queue(), trustStore_, PairingBootstrap::recovery,
        [](const std::string&) { return true; },  // the helper's user approves
        [weakListener](PairingListenerConnectionID id, bool paired) {
          if (auto listener = weakListener.lock()) listener->recoveryDidFinish(id, paired);
        },
        [store](const NetworkPairingTLSConnection& connection) {  // still recoverable now?
          return testing::recoverableRecord(*store, connection.peerFingerprint(), connection.peerCredential())
              .has_value();
        });
    listener_->setOnConnection(flow_->handler());
    listener_->start();
    // Starting hops onto the listener's queue, and the socket listener it makes starts (and
    // registers its service) in a second task there.
    queue_->sync([] {});
    queue_->sync([] {});
    ASSERT_TRUE(listener_->isListening());
  }

  void TearDown() override {
    main_.queue()->sync([this] { flow_->cancel(); });
    listener_->stop();
    queue_->sync([] {});
  }

  net::HostPort address() const { return {"127.0.0.1", port_, std::nullopt}; }

  std::vector<TrustRecord> storedRecords() { return trustStore_->records().value(); }

  // Waits until the work posted to the main queue and then to the listener's queue has run,
  // and the socket's own step after it (a listener starts or closes its socket one hop later).
  void settle() {
    main_.queue()->sync([] {});
    queue_->sync([] {});
    queue_->sync([] {});
  }

  testing::MainThread main_;
  std::shared_ptr<SerialQueue> queue_ = makeSerialQueue(NetworkWirelessRecoveryListener::kQueueLabel);
  std::shared_ptr<net::testing::RecordingServiceAdvertiser> advertiser_ =
      std::make_shared<net::testing::RecordingServiceAdvertiser>();
  std::atomic<std::uint16_t> port_{0};
  std::shared_ptr<NetworkWirelessRecoveryListener> listener_;
  std::shared_ptr<testing::ListenerPairingFlow> flow_;
  net::testing::TestCredential phone_ = TestApp::makeCredential("Phone");
};

TEST_F(RecoveryEndToEndTest, ARevokedAppIsAdmittedAllowedTrustedAgainAndTheListenerStops) {
  ASSERT_EQ(advertiser_->active().size(), 1u);
  EXPECT_EQ(advertiser_->active()[0].service.type, "_lumiquill-recover._tcp");

  std::string error;
  const Date before = Clock::system().now();
  auto app = TestAppPairing::connectForBootstrapFrame(address(), phone_, PairingBootstrap::recovery,
                                                      testing::kDefaultTimeout, &error);
  ASSERT_TRUE(app) << error;
  EXPECT_EQ(app->bootstrap().helperFingerprint,
            ProductionTLSIdentityManager::canonicalPeerFingerprint(helperIdentity()).value());
  EXPECT_GE(app->bootstrap().expiresAt.unixSeconds(), std::floor(before.adding(119).unixSeconds()));

  auto outcome = app->pair(true, "Phone");
  ASSERT_EQ(outcome.end, End::paired) << "stopped at " << outcome.stoppedAt;
  ASSERT_EQ(flow_->waitForCompletion(), std::optional(true));
  EXPECT_EQ(flow_->shownCode(), outcome.securityCode) << "both devices show the same code";
  EXPECT_EQ(outcome.helperDisplayName, "E2E Mac");

  auto records = storedRecords();
  ASSERT_EQ(records.size(), 1u) << "the recovered record replaces the revoked one";
  EXPECT_EQ(records[0].state, TrustRecordState::trusted);
  EXPECT_EQ(records[0].publicCredential, phone_.certificateDER);
  EXPECT_EQ(records[0].ceremonyID, crypto::toBytes(crypto::sha256(app->transcript().canonicalBytes())));

  settle();
  EXPECT_FALSE(listener_->isListening()) << "a successful recovery stops listening";
  EXPECT_TRUE(advertiser_->active().empty());
  EXPECT_FALSE(TestAppPairing::connectForBootstrapFrame(address(), phone_, PairingBootstrap::recovery,
                                                        std::chrono::milliseconds(300)));
}

TEST_F(RecoveryEndToEndTest, AnAppWithoutARecoverableRecordIsRefusedInTheHandshake) {
  const auto stranger = TestApp::makeCredential("Stranger");
  std::string error;
  EXPECT_FALSE(TestAppPairing::connectForBootstrapFrame(address(), stranger, PairingBootstrap::recovery,
                                                        testing::kDefaultTimeout, &error));
  EXPECT_EQ(error, "the helper closed the connection before its bootstrap frame")
      << "TLS 1.3: the App learns of the refusal at its first read";
  settle();
  EXPECT_EQ(flow_->connectionsHandedOn(), 0);
  EXPECT_TRUE(listener_->isListening());
  std::size_t failures = 0;
  queue_->sync([&] { failures = listener_->admission().preauthenticationFailures.size(); });
  EXPECT_EQ(failures, 1u) << "counted before authentication";

  // The revoked App is still served.
  auto app = TestAppPairing::connectForBootstrapFrame(address(), phone_, PairingBootstrap::recovery,
                                                      testing::kDefaultTimeout, &error);
  EXPECT_TRUE(app) << error;
}

}  // namespace
}  // namespace lq
