// Plain TCP connections on loopback: states, the receive contract, sends, cancel and paths.

#include <gtest/gtest.h>

#include <atomic>

#include "LoopbackFixture.h"
#include "platform/testing/VirtualTime.h"

namespace lq::net::testing {
namespace {

using Kind = ConnectionState::Kind;

class ConnectionTest : public LoopbackFixture {
 protected:
  // A ready client and its accepted server end.
  std::pair<Observed, Observed> pair() {
    listen({});
    Observed client = connect({});
    EXPECT_EQ(awaitState(*client.states, Kind::ready)->kind, Kind::ready);
    auto server = incoming_.pop();
    EXPECT_TRUE(server.has_value());
    EXPECT_EQ(awaitState(*server->states, Kind::ready)->kind, Kind::ready);
    return {client, *server};
  }
};

TEST_F(ConnectionTest, OutboundReportsPreparingThenReady) {
  listen({});
  Observed client = connect({});
  EXPECT_EQ(client.states->pop()->kind, Kind::preparing);
  EXPECT_EQ(client.states->pop()->kind, Kind::ready);
  EXPECT_EQ(client.connection->state().kind, Kind::ready);
}

TEST_F(ConnectionTest, ReceiveHonoursMinimumAndMaximum) {
  auto [client, server] = pair();
  ASSERT_FALSE(sendNow(*client.connection, bytesOf("abcdefghij")).has_value());
  // Waits for at least 10 bytes, gives at most 6.
  auto first = receiveNow(*server.connection, 10, 10);
  ASSERT_TRUE(first.content);
  EXPECT_EQ(*first.content, bytesOf("abcdefghij"));
  ASSERT_FALSE(sendNow(*client.connection, bytesOf("0123456789")).has_value());
  auto part = receiveNow(*server.connection, 4, 6);
  auto rest = receiveNow(*server.connection, 4, 6);
  ASSERT_TRUE(part.content && rest.content);
  EXPECT_EQ(asText(*part.content), "012345");
  EXPECT_EQ(asText(*rest.content), "6789");
  EXPECT_FALSE(part.isComplete);
}

TEST_F(ConnectionTest, PeerCloseDeliversLastBytesTogetherWithCompletion) {
  auto [client, server] = pair();
  auto inbox = std::make_shared<Inbox<ReceiveResult>>();
  // Asks for more than will ever come: the end of the stream completes it with what there is.
  server.connection->receive(100, 100, [inbox](ReceiveResult r) { inbox->push(std::move(r)); });
  ASSERT_FALSE(sendNow(*client.connection, bytesOf("tail")).has_value());
  client.connection->cancel();
  auto result = inbox->pop();
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->content);
  EXPECT_EQ(asText(*result->content), "tail");
  EXPECT_TRUE(result->isComplete);
  EXPECT_FALSE(result->error);
  // Afterwards: no bytes, complete.
  auto after = receiveNow(*server.connection, 1, 10);
  EXPECT_FALSE(after.content);
  EXPECT_TRUE(after.isComplete);
}

TEST_F(ConnectionTest, CancelCompletesEveryPendingReceiveOnceAndReportsCancelledOnce) {
  auto [client, server] = pair();
  std::atomic<int> completions{0};
  auto errors = std::make_shared<Inbox<ReceiveResult>>();
  for (int i = 0; i < 3; ++i) {
    server.connection->receive(1, 10, [&completions, errors](ReceiveResult r) {
      ++completions;
      errors->push(std::move(r));
    });
  }
  server.connection->cancel();
  server.connection->cancel();
  for (int i = 0; i < 3; ++i) {
    auto r = errors->pop();
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->error);
    EXPECT_EQ(r->error->code, ECANCELED);
  }
  EXPECT_EQ(awaitState(*server.states, Kind::cancelled)->kind, Kind::cancelled);
  // A receive after the end completes at once with the same error.
  auto late = receiveNow(*server.connection, 1, 1);
  ASSERT_TRUE(late.error);
  EXPECT_EQ(late.error->code, ECANCELED);
  EXPECT_FALSE(server.states->pop(std::chrono::milliseconds(100)).has_value());
  EXPECT_EQ(completions.load(), 3);
}

TEST_F(ConnectionTest, SendsBeforeReadyWaitForTheConnection) {
  listen({});
  auto client = Connection::make(HostPort{"127.0.0.1", *listener_->port(), std::nullopt}, {});
  auto done = std::make_shared<Inbox<std::optional<NetError>>>();
  client->send(bytesOf("early"), [done](std::optional<NetError> e) { done->push(e); });
  client->start(clientQueue_);
  auto sent = done->pop();
  ASSERT_TRUE(sent);
  EXPECT_FALSE(sent->has_value());
  auto server = incoming_.pop();
  ASSERT_TRUE(server);
  auto got = receiveNow(*server->connection, 5, 5);
  ASSERT_TRUE(got.content);
  EXPECT_EQ(asText(*got.content), "early");
}

TEST_F(ConnectionTest, CancelBeforeStartCompletesWorkInline) {
  auto connection = Connection::make(HostPort{"127.0.0.1", 9, std::nullopt}, {});
  bool received = false, sent = false;
  std::vector<Kind> states;
  connection->setStateHandler([&](const ConnectionState& s) { states.push_back(s.kind); });
  connection->receive(1, 1, [&](ReceiveResult r) { received = r.error && r.error->code == ECANCELED; });
  connection->send(bytesOf("x"), [&](std::optional<NetError> e) { sent = e && e->code == ECANCELED; });
  connection->cancel();
  EXPECT_TRUE(received);
  EXPECT_TRUE(sent);
  EXPECT_EQ(states, std::vector<Kind>{Kind::cancelled});
}

TEST_F(ConnectionTest, RefusedConnectionWaits) {
  // Take a free port, then close it again.
  auto made = Listener::make({{.requiredLocalEndpoint = HostPort{"127.0.0.1", 0, std::nullopt}}, 0, {}, nullptr});
  auto probe = std::get<std::shared_ptr<Listener>>(made);
  std::uint16_t port = *probe->port();
  probe->cancel();
  probe.reset();
  Observed client{Connection::make(HostPort{"127.0.0.1", port, std::nullopt}, {})};
  client.observe();
  client.connection->start(clientQueue_);
  auto state = awaitState(*client.states, Kind::waiting);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->kind, Kind::waiting);
  ASSERT_TRUE(state->error);
  EXPECT_EQ(state->error->code, ECONNREFUSED);
  client.connection->cancel();
}

TEST_F(ConnectionTest, LoopbackPathNamesTheLoopbackInterfaceOnBothEndpoints) {
  auto [client, server] = pair();
  auto path = client.connection->currentPath();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->status, PathStatus::satisfied);
  ASSERT_EQ(path->availableInterfaces.size(), 1u);
  EXPECT_EQ(path->availableInterfaces[0].type, InterfaceType::loopback);
  EXPECT_TRUE(path->usesInterfaceType(InterfaceType::loopback));
  ASSERT_TRUE(path->localEndpoint && path->remoteEndpoint);
  auto local = std::get<HostPort>(*path->localEndpoint);
  auto remote = std::get<HostPort>(*path->remoteEndpoint);
  EXPECT_EQ(remote.host, "127.0.0.1");
  EXPECT_EQ(remote.port, *listener_->port());
  EXPECT_EQ(local.interfaceName, path->availableInterfaces[0].name);
  EXPECT_EQ(remote.interfaceName, path->availableInterfaces[0].name);
  auto serverPath = server.connection->currentPath();
  ASSERT_TRUE(serverPath && serverPath->remoteEndpoint);
  EXPECT_EQ(std::get<HostPort>(*serverPath->remoteEndpoint).port, local.port);
}

TEST_F(ConnectionTest, RequiredInterfaceBindsTheSocketToIt) {
  auto lo = interfaceNamed("lo");
  ASSERT_TRUE(lo);
  listen({});
  Observed bound = connect({.requiredInterface = *lo});
  EXPECT_EQ(awaitState(*bound.states, Kind::ready)->kind, Kind::ready);
  Observed missing = connect({.requiredInterface = Interface{"lqnosuch0", InterfaceType::wiredEthernet, 999}});
  auto state = awaitState(*missing.states, Kind::waiting);
  ASSERT_TRUE(state && state->error);
  EXPECT_EQ(state->kind, Kind::waiting);
  EXPECT_EQ(state->error->code, ENODEV);
  missing.connection->cancel();
}

TEST_F(ConnectionTest, ProhibitedInterfaceTypeKeepsAnOutboundConnectionWaiting) {
  listen({});
  Observed client = connect({.prohibitedInterfaceTypes = {InterfaceType::loopback}});
  auto state = awaitState(*client.states, Kind::waiting);
  ASSERT_TRUE(state && state->error);
  EXPECT_EQ(state->kind, Kind::waiting);
  EXPECT_EQ(state->error->code, ENETUNREACH);
  client.connection->cancel();
}

TEST_F(ConnectionTest, ConnectionOnAQueueWithoutEventLoopFails) {
  lq::testing::VirtualScheduler scheduler;
  auto queue = scheduler.makeQueue("virtual");
  auto connection = Connection::make(HostPort{"127.0.0.1", 9, std::nullopt}, {});
  std::optional<ConnectionState> last;
  connection->setStateHandler([&](const ConnectionState& s) { last = s; });
  connection->start(queue);
  scheduler.runUntilIdle();
  ASSERT_TRUE(last && last->error);
  EXPECT_EQ(last->kind, Kind::failed);
  EXPECT_EQ(last->error->code, EINVAL);
}

TEST_F(ConnectionTest, LargeTransfersArriveInOrder) {
  auto [client, server] = pair();
  Bytes big(1 << 20);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  client.connection->send(big, [](std::optional<NetError>) {});
  Bytes got;
  while (got.size() < big.size()) {
    auto r = receiveNow(*server.connection, 1, 65536);
    ASSERT_TRUE(r.content) << (r.error ? r.error->description() : "no content");
    got.insert(got.end(), r.content->begin(), r.content->end());
  }
  EXPECT_EQ(got, big);
}

}  // namespace
}  // namespace lq::net::testing
