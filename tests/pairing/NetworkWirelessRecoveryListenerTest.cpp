// The wireless recovery listener over scripted listeners and connections on virtual time:
// listening with its one retry without peer-to-peer, the record look-up in the handshake and
// at ready, both budgets (failures before authentication per 15 s, failed ceremonies), late
// finish reports, stop and start; and the admission policy as a value.

#include <gtest/gtest.h>

#include "PairingListenerTestSupport.h"
#include "pairing/NetworkWirelessRecoveryListener.h"

namespace lq {
namespace {

using namespace std::chrono_literals;
using net::ConnectionState;
using net::ListenerState;
using Error = NetworkCableAssistedPairingError;

class RecoveryListenerTest : public ::testing::Test, protected testing::PairingListenerFixture {
 protected:
  void SetUp() override {
    listener_ = NetworkWirelessRecoveryListener::make(
        identity_,
        [this](const Bytes& fingerprint, const Bytes& certificate) -> std::optional<TrustRecord> {
          lookups_.emplace_back(fingerprint, certificate);
          if (!recoverable_) return std::nullopt;
          return recordFor(certificate, TrustRecordState::revoked);
        },
        queue_, environment());
    observe(*listener_);
  }

  void startListening() {
    startAndBeReady([this] { listener_->start(); });
  }

  // A connection that fails before it matched a record.
  void failBeforeAuthentication() {
    auto connection = arrive(std::nullopt);
    ASSERT_FALSE(isClosed(connection)) << "refused instead of admitted";
    connection->moveTo(ConnectionState::failed(net::NetError::posix(ECONNRESET)));
    run();
  }

  // An App admitted to a ceremony whose end is reported as `success`.
  void ceremony(bool success) {
    auto connection = connectReady(std::nullopt);
    ASSERT_FALSE(handedOn_.empty());
    ASSERT_EQ(handedOn_.back().connection->connection(), connection);
    listener_->recoveryDidFinish(handedOn_.back().id, success);
    run();
    EXPECT_TRUE(isClosed(connection));
  }

  const PairingAttemptBudget& budget() const { return listener_->admission().ceremonyBudget; }

  std::shared_ptr<NetworkWirelessRecoveryListener> listener_;
  bool recoverable_ = true;
  std::vector<std::pair<Bytes, Bytes>> lookups_;
};

TEST_F(RecoveryListenerTest, ListensForRecoveryWithPeerToPeerAndOnceMoreWithoutWhenThatFails) {
  startListening();
  const auto& configuration = listener()->configuration();
  ASSERT_TRUE(configuration.service);
  EXPECT_EQ(configuration.service->name, "Lumiquill Recovery");
  EXPECT_EQ(configuration.service->type, "_lumiquill-recover._tcp");
  EXPECT_EQ(configuration.service->domain, "local.");
  EXPECT_TRUE(configuration.parameters.includePeerToPeer);
  EXPECT_EQ(configuration.parameters.prohibitedInterfaceTypes, std::set{net::InterfaceType::cellular});
  ASSERT_TRUE(configuration.parameters.tls);
  EXPECT_TRUE(configuration.parameters.tls->peerAuthenticationRequired);
  EXPECT_TRUE(log_.sink().records().empty()) << "the recovery listener logs nothing";

  listener()->moveTo(ListenerState::failed(net::NetError::posix(ENETDOWN)));
  run();
  ASSERT_EQ(listeners_.madeCount(), 2u);
  EXPECT_FALSE(listener()->configuration().parameters.includePeerToPeer);
  EXPECT_TRUE(failures_.empty());
  listener()->moveTo(ListenerState::failed(net::NetError::posix(ENETDOWN)));
  run();
  EXPECT_EQ(listeners_.madeCount(), 2u);
  EXPECT_EQ(failures_, std::vector{Error::failed});
  EXPECT_FALSE(listener_->isListening());
}

TEST_F(RecoveryListenerTest, TheHandshakeLetsInOnlyAnAppWithARecoverableRecord) {
  startListening();
  const auto& verify = listener()->configuration().parameters.tls->verify;
  const Bytes fingerprint = ProductionTLSIdentityManager::canonicalPeerFingerprint(app_.certificateDER).value();
  EXPECT_TRUE(verify({app_.certificateDER}));
  ASSERT_EQ(lookups_.size(), 1u);
  EXPECT_EQ(lookups_[0], std::make_pair(fingerprint, app_.certificateDER));
  recoverable_ = false;
  EXPECT_FALSE(verify({app_.certificateDER}));
  EXPECT_FALSE(verify({bytesOf("junk")}));
  EXPECT_EQ(lookups_.size(), 2u) << "no look-up without a fingerprint";
}

TEST_F(RecoveryListenerTest, ARecoverableAppGetsABootstrapAndASuccessStopsListening) {
  startListening();
  auto connection = connectReady(std::nullopt);
  ASSERT_EQ(handedOn_.size(), 1u);
  EXPECT_EQ(lookups_.size(), 1u) << "asked again at ready";
  auto sent = sentBootstrap(*connection);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->helperFingerprint, helperFingerprint());
  EXPECT_EQ(sent->encodedURL(), handedOn_[0].bootstrap.encodedURL());
  EXPECT_TRUE(budget().candidateActive);
  advance(60s);
  EXPECT_FALSE(isClosed(connection)) << "the time-out ends with the frame";

  auto listening = listener();
  listener_->recoveryDidFinish(handedOn_[0].id, true);
  run();
  EXPECT_TRUE(isClosed(connection));
  EXPECT_FALSE(listener_->isListening());
  EXPECT_TRUE(listening->isCancelled());
  EXPECT_TRUE(advertiser_->active().empty());
  EXPECT_TRUE(budget().isClosed);
  EXPECT_TRUE(failures_.empty());
}

TEST_F(RecoveryListenerTest, FiveFailuresBeforeAuthenticationWithin15SecondsRefuseNewConnections) {
  startListening();
  for (int i = 0; i < 5; ++i) {
    failBeforeAuthentication();
    advance(1s);
  }
  // The oldest failure is now 5 s old.
  auto refused = arrive();
  EXPECT_TRUE(isClosed(refused));
  EXPECT_FALSE(refused->isStarted());
  advance(9s);
  EXPECT_TRUE(isClosed(arrive())) << "the oldest is 14 s old";
  EXPECT_EQ(listener_->admission().preauthenticationFailures.size(), 5u) << "a refusal records no failure";
  advance(1s);
  auto admitted = arrive();
  EXPECT_FALSE(isClosed(admitted)) << "the oldest failure is 15 s old";
  admitted->moveTo(ConnectionState::ready());
  run();
  EXPECT_EQ(handedOn_.size(), 1u);
  EXPECT_TRUE(failures_.empty()) << "losses before authentication are not reported";
}

// Failures before authentication: a lost connection, a time-out before ready, and a record
// that stopped being recoverable between the handshake and ready.
TEST_F(RecoveryListenerTest, EachWayOfFailingBeforeAuthenticationCountsOnce) {
  startListening();
  auto silent = arrive();
  advance(15s);
  EXPECT_TRUE(isClosed(silent));
  EXPECT_EQ(failures_, std::vector{Error::timedOut});
  EXPECT_EQ(listener_->admission().preauthenticationFailures.size(), 1u);

  failBeforeAuthentication();
  EXPECT_EQ(listener_->admission().preauthenticationFailures.size(), 2u);

  recoverable_ = false;
  auto gone = connectReady();
  EXPECT_TRUE(isClosed(gone));
  EXPECT_TRUE(gone->sentContents().empty());
  EXPECT_EQ(failures_, (std::vector{Error::timedOut, Error::failed}));
  EXPECT_EQ(listener_->admission().preauthenticationFailures.size(), 3u);

  auto oldProfile = connectReady(std::nullopt, metadataFor(app_.certificateDER, net::kTlsVersion12));
  EXPECT_TRUE(isClosed(oldProfile));
  EXPECT_EQ(listener_->admission().preauthenticationFailures.size(), 4u);
  EXPECT_FALSE(listener_->admission().preauthenticationActive);
  EXPECT_EQ(budget(), PairingAttemptBudget{}) << "none of this touches the ceremony budget";
}

TEST_F(RecoveryListenerTest, WhileOneConnectionIsHandledANewOneIsRefusedWithoutCounting) {
  startListening();
  auto first = arrive();
  EXPECT_TRUE(isClosed(arrive())) << "before its record matched";
  first->moveTo(ConnectionState::ready());
  run();
  ASSERT_EQ(handedOn_.size(), 1u);
  EXPECT_TRUE(isClosed(arrive())) << "after its record matched";
  EXPECT_FALSE(isClosed(first));
  EXPECT_TRUE(listener_->admission().preauthenticationFailures.empty());
  EXPECT_EQ(budget().failures, 0);
}

TEST_F(RecoveryListenerTest, AfterFiveFailedCeremoniesEveryAppIsRefusedUntilStopAndStart) {
  startListening();
  for (int i = 0; i < 5; ++i) ceremony(false);
  EXPECT_TRUE(budget().isClosed);
  EXPECT_TRUE(listener_->isListening()) << "it keeps listening";

  auto refused = connectReady();
  EXPECT_TRUE(isClosed(refused));
  EXPECT_TRUE(refused->sentContents().empty());
  EXPECT_EQ(handedOn_.size(), 5u);
  EXPECT_EQ(failures_, std::vector{Error::failed});
  EXPECT_TRUE(listener_->admission().preauthenticationFailures.empty()) << "it did authenticate";

  listener_->start();  // while listening: the closed budget stays
  run();
  EXPECT_TRUE(isClosed(connectReady()));

  listener_->stop();
  run();
  startListening();
  EXPECT_EQ(budget(), PairingAttemptBudget{});
  auto served = connectReady();
  EXPECT_FALSE(isClosed(served));
  EXPECT_EQ(handedOn_.size(), 6u);
}

// The recovery of a connection that is no longer the active one is reported late (or twice):
// it neither closes the active connection nor counts in the budget.
TEST_F(RecoveryListenerTest, ALateFinishNeitherClosesNorCounts) {
  startListening();
  ceremony(false);
  const auto firstID = handedOn_.at(0).id;
  EXPECT_EQ(budget().failures, 1);

  auto second = connectReady();
  ASSERT_EQ(handedOn_.size(), 2u);
  listener_->recoveryDidFinish(firstID, false);
  listener_->recoveryDidFinish(firstID, true);
  run();
  EXPECT_FALSE(isClosed(second));
  EXPECT_EQ(budget().failures, 1);
  EXPECT_TRUE(budget().candidateActive);
  EXPECT_TRUE(listener_->isListening()) << "a late success does not stop listening";

  listener_->recoveryDidFinish(handedOn_[1].id, false);
  run();
  EXPECT_TRUE(isClosed(second));
  EXPECT_EQ(budget().failures, 2);
  EXPECT_FALSE(budget().candidateActive);
}

TEST_F(RecoveryListenerTest, ACeremonyLostBeforeItsHandOnCountsAsAFailedCeremony) {
  startListening();
  // The frame's send never completes: the time-out ends the ceremony it began.
  auto stalled = arrive();
  stalled->holdSends(true);
  stalled->moveTo(ConnectionState::ready());
  run();
  ASSERT_TRUE(budget().candidateActive);
  advance(15s);
  EXPECT_TRUE(isClosed(stalled));
  EXPECT_EQ(budget().failures, 1);
  EXPECT_FALSE(budget().candidateActive);
  stalled->releaseSends();
  run();
  EXPECT_TRUE(handedOn_.empty()) << "a send completing after the time-out hands nothing on";

  auto broken = arrive();
  broken->setSendError(net::NetError::posix(EPIPE));
  broken->moveTo(ConnectionState::ready());
  run();
  EXPECT_TRUE(isClosed(broken));
  EXPECT_EQ(budget().failures, 2);
  EXPECT_EQ(failures_, (std::vector{Error::timedOut, Error::failed}));

  identity_->failing = true;  // no bootstrap
  auto unserved = connectReady();
  EXPECT_TRUE(isClosed(unserved));
  EXPECT_EQ(budget().failures, 3);
  EXPECT_TRUE(listener_->admission().preauthenticationFailures.empty());
}

TEST_F(RecoveryListenerTest, StopClosesTheBudgetAndTheListenerUntilTheNextStart) {
  startListening();
  auto connection = connectReady();
  const auto id = handedOn_.at(0).id;
  listener_->stop();
  run();
  EXPECT_TRUE(isClosed(connection));
  EXPECT_FALSE(listener_->isListening());
  EXPECT_TRUE(budget().isClosed);
  EXPECT_FALSE(budget().candidateActive);
  listener_->recoveryDidFinish(id, true);  // the stopped ceremony's end
  run();
  EXPECT_EQ(budget().failures, 0);

  startListening();
  EXPECT_FALSE(budget().isClosed);
  EXPECT_TRUE(listener()->configuration().parameters.includePeerToPeer);
}

// MARK: The admission policy as a value

TEST(RecoveryListenerAdmissionPolicyTest, RateLimitsBeforeAuthenticationAndCountsCeremonies) {
  constexpr std::uint64_t s = 1'000'000;
  RecoveryListenerAdmissionPolicy policy;
  EXPECT_EQ(policy, RecoveryListenerAdmissionPolicy{});
  policy.countPreauthenticationFailure(0);
  EXPECT_TRUE(policy.preauthenticationFailures.empty()) << "only an active authentication fails";

  for (std::uint64_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(policy.beginPreauthentication(100 * s + i * s));
    EXPECT_FALSE(policy.beginPreauthentication(100 * s + i * s)) << "one at a time";
    policy.countPreauthenticationFailure(100 * s + i * s);
  }
  EXPECT_FALSE(policy.beginPreauthentication(115 * s - 1));
  EXPECT_EQ(policy.preauthenticationFailures.size(), 5u);
  ASSERT_TRUE(policy.beginPreauthentication(115 * s));
  EXPECT_EQ(policy.preauthenticationFailures.size(), 4u) << "a time 15 s old is dropped";
  policy.preauthenticationSucceeded(116 * s);
  EXPECT_FALSE(policy.preauthenticationActive);
  EXPECT_EQ(policy.preauthenticationFailures.size(), 3u);

  EXPECT_EQ(policy.beginAuthenticatedCeremony(), PairingAttemptAdmission::admitted);
  EXPECT_EQ(policy.beginAuthenticatedCeremony(), PairingAttemptAdmission::rejected);
  EXPECT_EQ(policy.ceremonyBudget.failures, 1);
  policy.countCeremonyFailure();
  policy.countCeremonyFailure();  // no candidate any more
  EXPECT_EQ(policy.ceremonyBudget.failures, 2);

  policy.close();
  EXPECT_EQ(policy.beginAuthenticatedCeremony(), PairingAttemptAdmission::closed);
  EXPECT_FALSE(policy.preauthenticationActive);
}

}  // namespace
}  // namespace lq
