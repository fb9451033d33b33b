// The wireless TLS options: their settings, the verification hook, the leaf and the profile
// check; and the whole of it on loopback with real OpenSSL on both ends, pinned through the
// trust store.

#include <gtest/gtest.h>

#include <future>

#include "WirelessTlsFixture.h"
#include "platform/net/Listener.h"
#include "platform/net/testing/ScriptedConnection.h"
#include "wireless/NetworkWirelessTLSOptions.h"
#include "wireless/TrustStorePresentedPeerProvider.h"

namespace lq {
namespace {

using net::ConnectionState;
using StateKind = ConnectionState::Kind;
using net::testing::TestCredential;

class NetworkWirelessTLSOptionsTest : public ::testing::Test, protected testing::WirelessTlsFixture {
 protected:
  std::shared_ptr<const net::TlsOptions> make(NetworkWirelessTLSOptions::DecisionFunction decide,
                                              NetworkWirelessTLSOptions::RejectionCallback rejected = nullptr) {
    auto made = NetworkWirelessTLSOptions::make(helperIdentity(), std::move(decide), queue_, std::move(rejected));
    EXPECT_TRUE(made);
    return made ? *made : nullptr;
  }
  std::shared_ptr<SerialQueue> queue_ = makeSerialQueue("Lumiquill.Wireless.Listener");
};

TEST_F(NetworkWirelessTLSOptionsTest, FixesTheProfileAndCarriesTheHelpersIdentity) {
  auto options = make([](const Bytes&) { return true; });
  ASSERT_TRUE(options);
  EXPECT_EQ(options->minimumVersion, net::kTlsVersion13);
  EXPECT_EQ(options->maximumVersion, net::kTlsVersion13);
  EXPECT_TRUE(options->peerAuthenticationRequired);
  EXPECT_FALSE(options->sessionTicketsEnabled);
  EXPECT_FALSE(options->sessionResumptionEnabled);
  EXPECT_FALSE(options->earlyDataEnabled);
  ASSERT_TRUE(options->localIdentity);
  EXPECT_EQ(options->localIdentity->certificateDER(), helperIdentity().certificateDER());
  EXPECT_EQ(options->verifyQueue, queue_);
}

TEST_F(NetworkWirelessTLSOptionsTest, HookAsksTheDecisionWithTheLeafAndReportsRefusals) {
  std::vector<Bytes> asked;
  int rejections = 0;
  bool answer = true;
  auto options = make(
      [&](const Bytes& leaf) {
        asked.push_back(leaf);
        return answer;
      },
      [&] { ++rejections; });
  EXPECT_FALSE(options->verify({})) << "no leaf, no entry";
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(options->verify({bytesOf("leaf"), bytesOf("intermediate")}));
  answer = false;
  EXPECT_FALSE(options->verify({bytesOf("other")}));
  EXPECT_EQ(asked, (std::vector<Bytes>{bytesOf("leaf"), bytesOf("other")}));
  EXPECT_EQ(rejections, 1);
}

TEST_F(NetworkWirelessTLSOptionsTest, LeafAndProfileOfAConnection) {
  EXPECT_EQ(NetworkWirelessTLSOptions::leafCredential(std::vector<Bytes>{}), std::nullopt);
  EXPECT_EQ(NetworkWirelessTLSOptions::leafCredential(std::vector<Bytes>{bytesOf("a"), bytesOf("b")}), bytesOf("a"));

  struct Case {
    const char* what;
    std::shared_ptr<const net::TlsMetadata> metadata;
    std::optional<Bytes> leaf;
    bool profile;
  } cases[] = {
      {"no TLS", nullptr, std::nullopt, false},
      {"TLS 1.3",
       std::make_shared<net::TlsMetadata>(net::kTlsVersion13, false, std::vector<Bytes>{bytesOf("app")}, nullptr),
       bytesOf("app"), true},
      {"TLS 1.3 without peer certificate",
       std::make_shared<net::TlsMetadata>(net::kTlsVersion13, false, std::vector<Bytes>{}, nullptr), std::nullopt,
       true},
      {"TLS 1.2",
       std::make_shared<net::TlsMetadata>(net::kTlsVersion12, false, std::vector<Bytes>{bytesOf("app")}, nullptr),
       bytesOf("app"), false},
      {"early data accepted",
       std::make_shared<net::TlsMetadata>(net::kTlsVersion13, true, std::vector<Bytes>{bytesOf("app")}, nullptr),
       bytesOf("app"), false},
  };
  for (const auto& c : cases) {
    net::testing::ScriptedConnection connection;
    connection.setTlsMetadata(c.metadata);
    EXPECT_EQ(NetworkWirelessTLSOptions::leafCredential(connection), c.leaf) << c.what;
    EXPECT_EQ(NetworkWirelessTLSOptions::negotiatedRequiredProfile(connection), c.profile) << c.what;
  }
}

// Loopback: the helper listens with the wireless options and the runtime's pin (a trusted
// iosClient record with exactly the presented certificate); the App connects with real TLS.
class PinnedHandshakeTest : public NetworkWirelessTLSOptionsTest {
 protected:
  void listen() {
    auto provider = std::make_shared<TrustStorePresentedPeerProvider>(trustStore_);
    auto decide = [provider](const Bytes& leaf) {
      auto record = provider->trustedPeer(leaf, PeerRole::iosClient);
      return record && record->state == TrustRecordState::trusted && record->role == PeerRole::iosClient &&
             record->publicCredential == leaf;
    };
    auto made = net::Listener::make(
        {{.tls = make(decide), .requiredLocalEndpoint = net::HostPort{"127.0.0.1", 0, {}}}, 0, std::nullopt, nullptr});
    listener_ = std::get<std::shared_ptr<net::Listener>>(made);
    listener_->setNewConnectionHandler([this](std::shared_ptr<net::Connection> c) {
      c->setStateHandler([this, weak = std::weak_ptr<net::Connection>(c)](const ConnectionState& s) {
        if (s.kind == StateKind::ready || s.kind == StateKind::failed) {
          if (!serverDone_) {
            serverDone_ = true;
            serverOutcome_.set_value({s, weak.lock()});
          }
        }
      });
      accepted_.push_back(c);
      c->start(queue_);
    });
    listener_->start(queue_);
  }

  std::shared_ptr<net::Connection> connect(const TestCredential* credential,
                                           std::uint16_t maximumVersion = net::kTlsVersion13) {
    auto options = std::make_shared<net::TlsOptions>();
    options->minimumVersion = net::kTlsVersion12;
    options->maximumVersion = maximumVersion;
    if (credential) options->localIdentity = credential->identity;
    Bytes helper = helperIdentity().certificateDER();
    options->verify = [helper](const std::vector<Bytes>& chain) { return chain.front() == helper; };
    auto client = net::Connection::make(net::HostPort{"127.0.0.1", *listener_->port(), {}}, {.tls = options});
    client->start(appQueue_);
    return client;
  }

  std::pair<ConnectionState, std::shared_ptr<net::Connection>> serverOutcome() {
    auto future = serverOutcome_.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    return future.get();
  }

  static net::ReceiveResult firstRead(net::Connection& connection) {
    std::promise<net::ReceiveResult> got;
    connection.receive(1, 1, [&](net::ReceiveResult r) { got.set_value(std::move(r)); });
    auto future = got.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    return future.get();
  }

  void TearDown() override {
    listener_->cancel();
    queue_->sync([this] { accepted_.clear(); });
  }

  TestCredential app_ = net::testing::makeTestCredential("App");
  std::shared_ptr<SerialQueue> appQueue_ = makeSerialQueue("test.app");
  std::shared_ptr<net::Listener> listener_;
  std::vector<std::shared_ptr<net::Connection>> accepted_;  // listener queue
  bool serverDone_ = false;                                 // listener queue
  std::promise<std::pair<ConnectionState, std::shared_ptr<net::Connection>>> serverOutcome_;
};

TEST_F(PinnedHandshakeTest, AppWhoseCertificateATrustedRecordPinsIsAccepted) {
  storeRecords({recordFor(app_.certificateDER)});
  listen();
  auto client = connect(&app_);
  auto [state, server] = serverOutcome();
  ASSERT_EQ(state.kind, StateKind::ready);
  EXPECT_TRUE(NetworkWirelessTLSOptions::negotiatedRequiredProfile(*server));
  EXPECT_EQ(NetworkWirelessTLSOptions::leafCredential(*server), app_.certificateDER);

  // Both ends derive the same keying material.
  std::promise<void> clientReady;
  client->setStateHandler([&](const ConnectionState& s) {
    if (s.kind == StateKind::ready) clientReady.set_value();
  });
  if (client->state().kind != StateKind::ready) clientReady.get_future().wait_for(std::chrono::seconds(5));
  auto a = server->tlsMetadata()->exportKeyingMaterial("EXPORTER-Lumiquill-test", bytesOf("ctx"), 32);
  auto b = client->tlsMetadata()->exportKeyingMaterial("EXPORTER-Lumiquill-test", bytesOf("ctx"), 32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  client->cancel();
}

struct Refusal {
  const char* name;
  enum { unknownCertificate, noCertificate, tls12, sameKeyOtherCertificate, revokedRecord, wrongRole } kind;
};

class PinnedRefusalTest : public PinnedHandshakeTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PinnedRefusalTest, IsRefusedInTheHandshake) {
  TestCredential stranger = net::testing::makeTestCredential("Stranger");
  TestCredential reissued = net::testing::reissueTestCredential(app_, "App, re-issued");
  TrustRecord record = recordFor(app_.certificateDER);
  const TestCredential* presented = &app_;
  std::uint16_t maximum = net::kTlsVersion13;
  switch (GetParam().kind) {
    case Refusal::unknownCertificate: presented = &stranger; break;
    case Refusal::noCertificate: presented = nullptr; break;
    case Refusal::tls12: maximum = net::kTlsVersion12; break;
    case Refusal::sameKeyOtherCertificate:
      presented = &reissued;
      ASSERT_EQ(recordFor(reissued.certificateDER).peerID, record.peerID) << "same key, same fingerprint";
      break;
    case Refusal::revokedRecord: record.state = TrustRecordState::revoked; break;
    case Refusal::wrongRole: record.role = PeerRole::macServer; break;
  }
  storeRecords({record});
  listen();
  auto client = connect(presented, maximum);
  auto [state, server] = serverOutcome();
  EXPECT_EQ(state.kind, StateKind::failed) << "the helper never reaches ready";
  // The App learns of it at the latest on its first read.
  auto read = firstRead(*client);
  EXPECT_TRUE(read.error);
  EXPECT_FALSE(read.content);
  client->cancel();
}

INSTANTIATE_TEST_SUITE_P(Cases, PinnedRefusalTest,
                         ::testing::Values(Refusal{"unknownCertificate", Refusal::unknownCertificate},
                                           Refusal{"noCertificate", Refusal::noCertificate},
                                           Refusal{"tls12", Refusal::tls12},
                                           Refusal{"sameKeyOtherCertificate", Refusal::sameKeyOtherCertificate},
                                           Refusal{"revokedRecord", Refusal::revokedRecord},
                                           Refusal{"wrongRole", Refusal::wrongRole}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lq
