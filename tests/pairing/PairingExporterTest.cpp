// The security code's exporter on a real TLS 1.3 connection on loopback: the helper's end,
// through PairingSecurityProfile, and the App's end, asked directly with the label spelled
// out, derive the same bytes.

#include <gtest/gtest.h>

#include <future>

#include "pairing/PairingSecurityProfile.h"
#include "pairing/PairingTestSupport.h"
#include "platform/net/Listener.h"
#include "platform/net/testing/TestIdentity.h"

namespace lq {
namespace {

using net::ConnectionState;

class TlsPair {
 public:
  explicit TlsPair(std::uint16_t version) {
    auto server = std::make_shared<net::TlsOptions>();
    server->minimumVersion = server->maximumVersion = version;
    server->peerAuthenticationRequired = true;
    server->sessionTicketsEnabled = server->sessionResumptionEnabled = false;
    server->localIdentity = helper_.identity;
    server->verifyQueue = helperQueue_;
    server->verify = [this](const std::vector<Bytes>& chain) { return chain.front() == app_.certificateDER; };
    auto made = net::Listener::make(
        {{.tls = server, .requiredLocalEndpoint = net::HostPort{"127.0.0.1", 0, std::nullopt}}, 0, {}, nullptr});
    listener_ = std::get<std::shared_ptr<net::Listener>>(made);
    listener_->setNewConnectionHandler([this](std::shared_ptr<net::Connection> c) {
      incoming_ = c;  // a connection nobody holds is closed
      c->setStateHandler([this, weak = std::weak_ptr(c)](const ConnectionState& s) {
        auto connection = weak.lock();
        if (s.kind == ConnectionState::Kind::ready && connection) accepted_.set_value(connection);
      });
      c->start(acceptedQueue_);
    });
    listener_->start(helperQueue_);

    auto client = std::make_shared<net::TlsOptions>();
    client->minimumVersion = client->maximumVersion = version;
    client->localIdentity = app_.identity;
    client->verify = [this](const std::vector<Bytes>& chain) { return chain.front() == helper_.certificateDER; };
    app_connection =
        net::Connection::make(net::HostPort{"127.0.0.1", *listener_->port(), std::nullopt}, {.tls = client});
    app_connection->setStateHandler([this](const ConnectionState& s) {
      if (s.kind == ConnectionState::Kind::ready) clientReady_.set_value();
    });
    app_connection->start(appQueue_);
    auto future = accepted_.get_future();
    if (future.wait_for(std::chrono::seconds(5)) == std::future_status::ready) helper_connection = future.get();
    appReady_ = clientReady_.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  }
  ~TlsPair() {
    listener_->cancel();
    app_connection->setStateHandler(nullptr);
    app_connection->cancel();
    if (incoming_) {
      incoming_->setStateHandler(nullptr);
      incoming_->cancel();
    }
    // Nothing of ours runs on the queues any more once they have drained.
    for (const auto& queue : {helperQueue_, acceptedQueue_, appQueue_}) queue->sync([] {});
  }
  bool ready() const { return helper_connection && appReady_; }

  std::shared_ptr<net::Connection> helper_connection;
  std::shared_ptr<net::Connection> app_connection;

 private:
  net::testing::TestCredential helper_ = net::testing::makeTestCredential("Helper");
  net::testing::TestCredential app_ = net::testing::makeTestCredential("App");
  std::shared_ptr<SerialQueue> helperQueue_ = makeSerialQueue("Lumiquill.CablePairing.Listener");
  std::shared_ptr<SerialQueue> appQueue_ = makeSerialQueue("test.app");
  std::shared_ptr<SerialQueue> acceptedQueue_ = makeSerialQueue("test.accepted");
  std::shared_ptr<net::Listener> listener_;
  std::shared_ptr<net::Connection> incoming_;  // on the helper's queue until accepted_ is set
  std::promise<std::shared_ptr<net::Connection>> accepted_;
  std::promise<void> clientReady_;
  bool appReady_ = false;
};

TEST(PairingExporterTest, BothEndsDeriveTheSameCode) {
  TlsPair pair(net::kTlsVersion13);
  ASSERT_TRUE(pair.ready());
  const auto transcript = testing::validTranscript(PairingBootstrap::cableAssisted);

  auto helperSecret = PairingSecurityProfile::exporter(*pair.helper_connection, transcript);
  ASSERT_TRUE(helperSecret);
  EXPECT_EQ(helperSecret->size(), 32u);
  auto appSecret = pair.app_connection->tlsMetadata()->exportKeyingMaterial("EXPORTER-Lumiquill-Pairing-SAS-v1",
                                                                            transcript.canonicalBytes(), 32);
  ASSERT_TRUE(appSecret);
  EXPECT_EQ(*helperSecret, *appSecret);
  EXPECT_EQ(PairingSecurityProfile::displaySAS(*helperSecret), PairingSecurityProfile::displaySAS(*appSecret));

  // Every field of the transcript reaches the code.
  auto otherNonce = transcript;
  otherNonce.nonce[31] ^= 1;
  EXPECT_NE(PairingSecurityProfile::exporter(*pair.helper_connection, otherNonce), helperSecret);
  auto otherBootstrap = transcript;
  otherBootstrap.bootstrap = PairingBootstrap::recovery;
  EXPECT_NE(PairingSecurityProfile::exporter(*pair.helper_connection, otherBootstrap), helperSecret);
  // The same transcript gives the same bytes again.
  EXPECT_EQ(PairingSecurityProfile::exporter(*pair.helper_connection, transcript), helperSecret);

  auto swapped = transcript;
  std::swap(swapped.appRole, swapped.helperRole);
  EXPECT_FALSE(PairingSecurityProfile::exporter(*pair.helper_connection, swapped));
}

TEST(PairingExporterTest, NoCodeOverTls12) {
  TlsPair pair(net::kTlsVersion12);
  ASSERT_TRUE(pair.ready());
  ASSERT_EQ(pair.helper_connection->tlsMetadata()->negotiatedProtocolVersion(), net::kTlsVersion12);
  EXPECT_FALSE(PairingSecurityProfile::exporter(*pair.helper_connection, testing::validTranscript()));
}

}  // namespace
}  // namespace lq
