// Listeners: advertising, refusing prohibited interfaces, cancelling, binding errors, a service
// that cannot be advertised; the DNS-SD advertiser without a daemon.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "LoopbackFixture.h"
#include "platform/Logger.h"
#include "platform/net/testing/RecordingServiceAdvertiser.h"

namespace lq::net::testing {
namespace {

using Kind = ConnectionState::Kind;

std::shared_ptr<Listener> made(ListenerOrError result) {
  if (auto* error = std::get_if<NetError>(&result)) {
    ADD_FAILURE() << error->description();
    return nullptr;
  }
  return std::get<std::shared_ptr<Listener>>(result);
}

// Starts `listener` on `queue`, connects a plain client from loopback and returns the
// connection the listener handed on (none within the deadline: nothing).
std::shared_ptr<Connection> acceptOneClient(Listener& listener, const std::shared_ptr<SerialQueue>& queue) {
  auto accepted = std::make_shared<Inbox<std::shared_ptr<Connection>>>();
  listener.setNewConnectionHandler([accepted](std::shared_ptr<Connection> c) { accepted->push(c); });
  listener.start(queue);
  auto client = Connection::make(HostPort{"127.0.0.1", *listener.port(), std::nullopt}, {});
  client->start(makeSerialQueue("test.client"));
  return accepted->pop().value_or(nullptr);
}

TEST(ListenerTest, AdvertisesOnceReadyAndWithdrawsOnCancel) {
  auto queue = makeSerialQueue("test.listener");
  auto advertiser = std::make_shared<RecordingServiceAdvertiser>();
  ServiceDescription service{"Lumiquill Pairing", "_lumiquill-wifi._tcp", "local.", {}, {}};
  auto listener = made(Listener::make({{}, 0, service, advertiser}));
  ASSERT_TRUE(listener);
  ASSERT_TRUE(listener->port());
  EXPECT_TRUE(advertiser->advertisements().empty()) << "nothing is advertised before start";

  Inbox<ListenerState> states;
  listener->setStateHandler([&](const ListenerState& s) { states.push(s); });
  listener->start(queue);
  EXPECT_EQ(states.pop()->kind, ListenerState::Kind::ready);
  queue->sync([] {});
  auto active = advertiser->active();
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].service, service);
  EXPECT_EQ(active[0].port, *listener->port());

  listener->cancel();
  listener->cancel();
  EXPECT_EQ(states.pop()->kind, ListenerState::Kind::cancelled);
  EXPECT_FALSE(states.pop(std::chrono::milliseconds(100)));
  EXPECT_TRUE(advertiser->active().empty());
  EXPECT_FALSE(listener->port());
}

// Ports are the system's choice: each listener says its port once it is ready, on one line
// that names its service, so the input listener and the pairing listener can be told apart.
TEST(ListenerTest, EachListenerLogsItsServiceAndPortOnOneLineWhenReady) {
  ScopedLogCapture capture;
  auto queue = makeSerialQueue("test.listener");
  auto advertiser = std::make_shared<RecordingServiceAdvertiser>();
  struct Case {
    std::optional<ServiceDescription> service;
    std::string line;  // the port follows
  };
  const Case cases[] = {
      {ServiceDescription{"", "_lumiquill-wifi._tcp", "local.", {}, {}},
       "listener ready type=_lumiquill-wifi._tcp name=default port="},
      {ServiceDescription{"Lumiquill Pairing", "_lumiquill-wifi._tcp", "local.", {}, {}},
       "listener ready type=_lumiquill-wifi._tcp name=Lumiquill Pairing port="},
      {std::nullopt, "listener ready type=none name=default port="},
  };
  auto states = std::make_shared<Inbox<ListenerState::Kind>>();
  for (const auto& c : cases) {
    auto listener = made(Listener::make({{}, 0, c.service, advertiser}));
    ASSERT_TRUE(listener && listener->port());
    listener->setStateHandler([states](const ListenerState& s) { states->push(s.kind); });
    EXPECT_FALSE(capture.sink().contains(c.line)) << "not before it is ready";
    listener->start(queue);
    EXPECT_EQ(states->pop(), ListenerState::Kind::ready);
    EXPECT_TRUE(capture.sink().contains(c.line + std::to_string(*listener->port()))) << c.line;
    listener->cancel();
    EXPECT_EQ(states->pop(), ListenerState::Kind::cancelled);
    capture.sink().clear();
  }
}

TEST(ListenerTest, ClosesConnectionsOverAProhibitedInterfaceType) {
  auto queue = makeSerialQueue("test.listener");
  auto listener = made(Listener::make({{.prohibitedInterfaceTypes = {InterfaceType::loopback},
                                        .requiredLocalEndpoint = HostPort{"127.0.0.1", 0, std::nullopt}},
                                       0,
                                       std::nullopt,
                                       nullptr}));
  ASSERT_TRUE(listener);
  std::atomic<int> handedOn{0};
  listener->setNewConnectionHandler([&](std::shared_ptr<Connection>) { ++handedOn; });
  listener->start(queue);

  auto client = Connection::make(HostPort{"127.0.0.1", *listener->port(), std::nullopt}, {});
  client->start(makeSerialQueue("test.client"));
  auto end = receiveNow(*client, 1, 1);
  EXPECT_TRUE(end.isComplete || end.error);
  EXPECT_EQ(handedOn.load(), 0);
  listener->cancel();
}

// A flood in the backlog is accepted in batches: other work on the queue (the handshakes and
// admission of connections already accepted) runs between them.
TEST(ListenerTest, ABacklogIsAcceptedInBatchesWithOtherWorkInBetween) {
  constexpr int kClients = 100;
  auto queue = makeSerialQueue("test.listener");
  auto listener = made(Listener::make({{.requiredLocalEndpoint = HostPort{"127.0.0.1", 0, std::nullopt}}}));
  ASSERT_TRUE(listener);
  // The kernel completes these before anything is accepted: the whole flood waits in the backlog.
  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(*listener->port());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
    clients.push_back(fd);
  }
  std::atomic<int> accepted{0};
  auto acceptedWhenOtherWorkRan = std::make_shared<Inbox<int>>();
  std::vector<std::shared_ptr<Connection>> kept;  // queue only
  listener->setNewConnectionHandler([&, queue](std::shared_ptr<Connection> c) {
    kept.push_back(c);
    if (accepted.fetch_add(1) == 0)
      queue->async([&, acceptedWhenOtherWorkRan] { acceptedWhenOtherWorkRan->push(accepted.load()); });
  });
  listener->start(queue);
  auto seen = acceptedWhenOtherWorkRan->pop();
  ASSERT_TRUE(seen);
  EXPECT_LT(*seen, kClients) << "work queued after the first accept ran before the backlog was drained";
  for (int i = 0; i < 500 && accepted.load() < kClients; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(accepted.load(), kClients) << "and the rest of the backlog was accepted without a new arrival";
  listener->cancel();
  queue->sync([&] { kept.clear(); });
  for (int fd : clients) ::close(fd);
}

TEST(ListenerTest, BindingErrorsAreReportedAtCreation) {
  auto first =
      made(Listener::make({{.requiredLocalEndpoint = HostPort{"127.0.0.1", 0, std::nullopt}}, 0, {}, nullptr}));
  ASSERT_TRUE(first);
  auto taken =
      Listener::make({{.requiredLocalEndpoint = HostPort{"127.0.0.1", *first->port(), std::nullopt}}, 0, {}, nullptr});
  ASSERT_TRUE(std::holds_alternative<NetError>(taken));
  EXPECT_EQ(std::get<NetError>(taken).code, EADDRINUSE);

  auto noDevice = Listener::make(
      {{.requiredInterface = Interface{"lqnosuch0", InterfaceType::wiredEthernet, 999}}, 0, {}, nullptr});
  ASSERT_TRUE(std::holds_alternative<NetError>(noDevice));
  EXPECT_EQ(std::get<NetError>(noDevice).code, ENODEV);
}

TEST(ListenerTest, ListenerBoundToTheLoopbackInterfaceAcceptsLoopbackClients) {
  auto lo = interfaceNamed("lo");
  ASSERT_TRUE(lo);
  auto queue = makeSerialQueue("test.listener");
  auto listener = made(Listener::make({{.requiredInterface = *lo}, 0, {}, nullptr}));
  ASSERT_TRUE(listener);
  auto server = acceptOneClient(*listener, queue);
  ASSERT_TRUE(server);
  EXPECT_EQ(server->state().kind, Kind::setup) << "accepted connections wait for their owner to start them";
  listener->cancel();
  queue->sync([] {});
}

TEST(ListenerTest, AServiceThatCanNeverBeAdvertisedFailsTheListener) {
  auto queue = makeSerialQueue("test.listener");
  auto advertiser = std::make_shared<RecordingServiceAdvertiser>();
  const NetError invalid = NetError::dns(-65540);  // the daemon refuses the service itself
  advertiser->failWith(invalid);
  auto listener = made(Listener::make({{.requiredLocalEndpoint = HostPort{"127.0.0.1", 0, std::nullopt}},
                                       0,
                                       ServiceDescription{"", "not a service type", "local.", {}, {}},
                                       advertiser}));
  ASSERT_TRUE(listener);
  Inbox<ListenerState> states;
  listener->setStateHandler([&](const ListenerState& s) { states.push(s); });
  listener->start(queue);
  EXPECT_EQ(states.pop()->kind, ListenerState::Kind::ready);
  auto failed = states.pop();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, ListenerState::Kind::failed);
  EXPECT_EQ(failed->error, invalid);
  listener->cancel();
  queue->sync([] {});
}

TEST(DnsSdAdvertiserTest, WithoutADaemonTheServiceWaitsAndTheLogSaysWhy) {
  // Point the DNS-SD client at a bus that does not exist (never at the machine's own daemon).
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lumiquill-test-bus", 1);
  ScopedLogCapture capture;
  auto queue = makeSerialQueue("test.advertiser");
  Inbox<AdvertisementEvent> events;
  auto registration = ServiceAdvertiser::dnsSd()->advertise({"", "_lumiquill-wifi._tcp", "local.", {}, {}}, 4242, queue,
                                                            [&](const AdvertisementEvent& e) { events.push(e); });
  for (int i = 0; i < 100 && !capture.sink().contains("dnssd daemon unavailable"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(capture.sink().contains("dnssd daemon unavailable")) << ::testing::PrintToString(capture.sink().messages());
  EXPECT_FALSE(events.pop(std::chrono::milliseconds(200))) << "a missing daemon is waited for, not reported";
  registration.reset();
}

TEST(DnsSdAdvertiserTest, ListenerKeepsListeningWithoutADaemon) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lumiquill-test-bus", 1);
  auto queue = makeSerialQueue("test.listener");
  auto listener = made(Listener::make({{.requiredLocalEndpoint = HostPort{"127.0.0.1", 0, std::nullopt}},
                                       0,
                                       ServiceDescription{"", "_lumiquill-wifi._tcp", "local.", {}, {}},
                                       ServiceAdvertiser::dnsSd()}));
  ASSERT_TRUE(listener);
  EXPECT_TRUE(acceptOneClient(*listener, queue));
  EXPECT_EQ(listener->state().kind, ListenerState::Kind::ready);
  listener->cancel();
  queue->sync([] {});
}

}  // namespace
}  // namespace lq::net::testing
