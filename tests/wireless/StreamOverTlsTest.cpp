// The authenticated stream over a real TLS connection on loopback: bytes both ways, and a
// standby stream noticing that its App went away while nobody reads.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "platform/net/Listener.h"
#include "platform/net/testing/TestIdentity.h"
#include "wireless/NetworkAuthenticatedOrderedByteStream.h"

namespace lq {
namespace {

using net::ConnectionState;

class StreamOverTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = std::make_shared<net::TlsOptions>();
    server->minimumVersion = server->maximumVersion = net::kTlsVersion13;
    server->peerAuthenticationRequired = true;
    server->sessionTicketsEnabled = server->sessionResumptionEnabled = false;
    server->localIdentity = helper_.identity;
    server->verifyQueue = listenerQueue_;
    server->verify = [this](const std::vector<Bytes>& chain) { return chain.front() == app_.certificateDER; };
    auto made = net::Listener::make(
        {{.tls = server, .requiredLocalEndpoint = net::HostPort{"127.0.0.1", 0, std::nullopt}}, 0, {}, nullptr});
    listener_ = std::get<std::shared_ptr<net::Listener>>(made);
    listener_->setNewConnectionHandler([this](std::shared_ptr<net::Connection> c) {
      // As the runtime does: start, wait for ready, then hand the connection to a stream.
      c->setStateHandler([this, c](const ConnectionState& s) {
        if (s.kind != ConnectionState::Kind::ready) return;
        accepted_.set_value(NetworkAuthenticatedOrderedByteStream::make(c));
      });
      c->start(listenerQueue_);
    });
    listener_->start(listenerQueue_);

    auto client = std::make_shared<net::TlsOptions>();
    client->localIdentity = app_.identity;
    client->verify = [this](const std::vector<Bytes>& chain) { return chain.front() == helper_.certificateDER; };
    app_connection_ =
        net::Connection::make(net::HostPort{"127.0.0.1", *listener_->port(), std::nullopt}, {.tls = client});
    app_connection_->start(appQueue_);
    auto future = accepted_.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    stream_ = future.get();
  }

  void TearDown() override {
    listener_->cancel();
    listenerQueue_->sync([] {});
  }

  template <class T>
  static T await(std::future<T> f) {
    EXPECT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    return f.get();
  }

  net::testing::TestCredential helper_ = net::testing::makeTestCredential("Helper");
  net::testing::TestCredential app_ = net::testing::makeTestCredential("App");
  std::shared_ptr<SerialQueue> listenerQueue_ = makeSerialQueue("Lumiquill.Wireless.Listener");
  std::shared_ptr<SerialQueue> appQueue_ = makeSerialQueue("test.app");
  std::shared_ptr<net::Listener> listener_;
  std::promise<std::shared_ptr<NetworkAuthenticatedOrderedByteStream>> accepted_;
  std::shared_ptr<net::Connection> app_connection_;
  std::shared_ptr<NetworkAuthenticatedOrderedByteStream> stream_;
};

TEST_F(StreamOverTlsTest, CarriesBytesBothWays) {
  app_connection_->send(Bytes{0xA6, 0x02, 0x01, 0x00}, [](std::optional<net::NetError>) {});
  std::promise<StreamReceiveResult> got;
  stream_->receive(4, 4, [&](StreamReceiveResult r) { got.set_value(std::move(r)); });
  auto result = await(got.get_future());
  ASSERT_TRUE(std::holds_alternative<Bytes>(result));
  EXPECT_EQ(std::get<Bytes>(result), (Bytes{0xA6, 0x02, 0x01, 0x00}));

  std::promise<std::optional<StreamError>> sent;
  stream_->send(bytesOf("reply"), [&](std::optional<StreamError> e) { sent.set_value(e); });
  EXPECT_FALSE(await(sent.get_future()));
  std::promise<net::ReceiveResult> reply;
  app_connection_->receive(5, 5, [&](net::ReceiveResult r) { reply.set_value(std::move(r)); });
  auto replied = await(reply.get_future());
  ASSERT_TRUE(replied.content);
  EXPECT_EQ(*replied.content, bytesOf("reply"));
}

TEST_F(StreamOverTlsTest, StandbyMonitoringNoticesTheAppClosing) {
  std::promise<std::optional<StreamError>> ended;
  stream_->setOnTermination([&](std::optional<StreamError> e) { ended.set_value(e); });
  stream_->startStandbyTerminationMonitoring();
  // The App's side can still be finishing its handshake here (the helper's side is ready once
  // the App's last flight is on the wire), and cancel() drops sends not yet written: wait for
  // the write before closing.
  std::promise<std::optional<net::NetError>> written;
  app_connection_->send(bytesOf("early"), [&](std::optional<net::NetError> e) { written.set_value(e); });
  ASSERT_FALSE(await(written.get_future()));
  app_connection_->cancel();
  EXPECT_FALSE(await(ended.get_future())) << "an orderly close ends the stream without error";
  EXPECT_TRUE(stream_->isTerminated());
  // What arrived before the close is still there, then the orderly end.
  std::promise<StreamReceiveResult> first, second;
  stream_->receive(1, 100, [&](StreamReceiveResult r) { first.set_value(std::move(r)); });
  stream_->receive(1, 100, [&](StreamReceiveResult r) { second.set_value(std::move(r)); });
  EXPECT_EQ(std::get<Bytes>(await(first.get_future())), bytesOf("early"));
  EXPECT_TRUE(std::get<Bytes>(await(second.get_future())).empty());
}

}  // namespace
}  // namespace lq
