// The relay between a channel and its loopback connection, both scripted, on virtual time:
// the setup timer, one chunk per direction, the flush, every close reason, and closing once.

#include <gtest/gtest.h>

#include <functional>

#include "platform/Logger.h"
#include "platform/bluetooth/testing/ScriptedChannel.h"
#include "platform/net/testing/ScriptedConnection.h"
#include "platform/testing/VirtualTime.h"
#include "wireless/BluetoothTLSRelay.h"

namespace lq {
namespace {

using namespace std::chrono_literals;
using bluetooth::Channel;
using bluetooth::testing::ScriptedChannel;
using net::ConnectionState;
using net::testing::ScriptedConnection;

Bytes bytesOfLength(std::size_t n, std::uint8_t seed = 1) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

Bytes joined(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A relay on a scripted channel and connection, on virtual time.
struct RelayHarness {
  RelayHarness() {
    relay_ = BluetoothTLSRelay::make(channel_, {relayQueue_, main_, [this](net::Endpoint endpoint, net::Parameters p) {
                                                  endpoint_ = endpoint;
                                                  parameters_ = p;
                                                  return connection_;
                                                }});
    relay_->setOnClose([this] {
      EXPECT_TRUE(main_->isCurrent()) << "the close callback runs on the main queue";
      ++closeCalls_;
    });
  }

  void run() { scheduler_.runUntilIdle(); }
  void connect() {
    relay_->connect(50123);
    run();
  }
  void ready() {
    connect();
    connection_->moveTo(ConnectionState::ready());
    run();
  }
  // Bytes from the listener, as one receive completion.
  void fromSocket(Bytes bytes, bool complete = false) {
    ASSERT_TRUE(connection_->completeReceive({std::move(bytes), complete, std::nullopt})) << "the socket was not read";
    run();
  }
  std::vector<std::string> closeLines() {
    std::vector<std::string> lines;
    for (const auto& m : log_.sink().messages())
      if (m.find("stage=relay.closed.") != std::string::npos) lines.push_back(m);
    return lines;
  }

  ScopedLogCapture log_;
  testing::VirtualScheduler scheduler_;
  std::shared_ptr<testing::VirtualQueue> main_ = scheduler_.makeMainQueue();
  std::shared_ptr<testing::VirtualQueue> relayQueue_ = scheduler_.makeQueue("Lumiquill.Bluetooth.Relay");
  std::shared_ptr<ScriptedChannel> channel_ = std::make_shared<ScriptedChannel>(0x0081);
  std::shared_ptr<ScriptedConnection> connection_ =
      std::make_shared<ScriptedConnection>(net::HostPort{"127.0.0.1", 50123, std::nullopt});
  std::shared_ptr<BluetoothTLSRelay> relay_;
  std::optional<net::Endpoint> endpoint_;
  net::Parameters parameters_;
  int closeCalls_ = 0;
};

class BluetoothTLSRelayTest : public ::testing::Test, protected RelayHarness {};

TEST_F(BluetoothTLSRelayTest, ItConnectsPlainTcpToTheLoopbackPortAndCopiesBothWays) {
  connect();
  EXPECT_EQ(endpoint_, net::Endpoint(net::HostPort{"127.0.0.1", 50123, std::nullopt}));
  EXPECT_FALSE(parameters_.tls) << "the TLS runs end to end between the App and the listener";
  EXPECT_FALSE(parameters_.noDelay);
  EXPECT_TRUE(channel_->isOpen());
  EXPECT_EQ(connection_->receiveRequests().size(), 0u) << "nothing is read before the connection is ready";

  channel_->receive(bytesOfLength(10));  // early bytes wait in the stream
  run();
  EXPECT_TRUE(connection_->sentContents().empty());

  connection_->moveTo(ConnectionState::ready());
  run();
  EXPECT_TRUE(log_.sink().contains("ble stage=relay.socket_ready result=ok"));
  ASSERT_EQ(connection_->receiveRequests().size(), 1u);
  EXPECT_EQ(connection_->receiveRequests()[0].minimum, 1u);
  EXPECT_EQ(connection_->receiveRequests()[0].maximum, 16384u);
  EXPECT_EQ(connection_->sentContents(), std::vector<Bytes>{bytesOfLength(10)}) << "sent once the socket is ready";

  fromSocket(bytesOfLength(300, 9));
  EXPECT_EQ(channel_->written(), bytesOfLength(300, 9));
  EXPECT_EQ(connection_->receiveRequests().size(), 2u) << "the next read follows the flush";

  scheduler_.advance(BluetoothTLSRelay::kSetupTimeout * 2);
  EXPECT_FALSE(relay_->isClosed()) << "ready disarmed the setup timer";
}

TEST_F(BluetoothTLSRelayTest, EachDirectionHoldsOneChunkAndWaitsForTheOtherSide) {
  ready();
  // Channel to socket: 40,000 bytes go out in chunks of 16,384, the next only after the last
  // send was processed.
  connection_->holdSends(true);
  channel_->receive(bytesOfLength(40000));
  run();
  ASSERT_EQ(connection_->sentContents().size(), 1u);
  EXPECT_EQ(connection_->sentContents()[0].size(), 16384u);
  connection_->releaseSends();
  run();
  connection_->releaseSends();
  run();
  ASSERT_EQ(connection_->sentContents().size(), 3u);
  EXPECT_EQ(joined(connection_->sentContents()), bytesOfLength(40000));

  // Socket to channel: with the output stream full, the chunk waits and the socket is not read.
  channel_->setOutputRoom(0);
  fromSocket(bytesOfLength(1000, 3));
  EXPECT_TRUE(channel_->written().empty());
  channel_->setOutputRoom(600);
  run();
  EXPECT_EQ(channel_->written().size(), 600u);
  EXPECT_EQ(connection_->receiveRequests().size(), 1u) << "no read while a chunk is pending";
  channel_->setOutputRoom(std::nullopt);
  run();
  EXPECT_EQ(channel_->written(), bytesOfLength(1000, 3));
  EXPECT_EQ(connection_->receiveRequests().size(), 2u);
  EXPECT_EQ(relay_->largestPendingChunk(), 1000u);
  EXPECT_EQ(relay_->largestSend(), 16384u);
}

TEST_F(BluetoothTLSRelayTest, AReceiveWithNothingAndNoEndIsAskedAgain) {
  ready();
  fromSocket({});
  ASSERT_TRUE(connection_->completeReceive({std::nullopt, false, std::nullopt}));
  run();
  EXPECT_EQ(connection_->receiveRequests().size(), 3u);
  EXPECT_FALSE(relay_->isClosed());
}

// Each row brings the relay to one close reason; every close logs one line with the error,
// cancels the connection, closes the channel and calls the owner back once.
TEST_F(BluetoothTLSRelayTest, EveryEndClosesBothSidesOnceWithItsReason) {
  using Script = std::function<void(RelayHarness&)>;
  struct Row {
    const char* reason;
    Script script;
    const char* result;
  };
  const auto posixError = [](int e) {
    return "error_kind=framework error_domain=posix error_code=" + std::to_string(e);
  };
  const std::string refused = posixError(ECONNREFUSED), reset = posixError(ECONNRESET), pipe = posixError(EPIPE);
  const Row rows[] = {
      {"owner_closed",
       [](auto& t) {
         t.ready();
         t.relay_->cancel();
       },
       "ok"},
      {"setup_timeout",
       [](auto& t) {
         t.connect();
         t.connection_->moveTo(ConnectionState::waiting(net::NetError::posix(ECONNREFUSED)));
         t.scheduler_.advance(BluetoothTLSRelay::kSetupTimeout - 1us);
         EXPECT_FALSE(t.relay_->isClosed());
         t.scheduler_.advance(1us);
       },
       "ok"},
      {"socket_failed",
       [](auto& t) {
         t.connect();
         t.connection_->moveTo(ConnectionState::failed(net::NetError::posix(ECONNREFUSED)));
       },
       refused.c_str()},
      {"socket_cancelled",
       [](auto& t) {
         t.ready();
         t.connection_->moveTo(ConnectionState::cancelled());
       },
       "ok"},
      {"socket_receive_failed",
       [](auto& t) {
         t.ready();
         t.connection_->completeReceive({std::nullopt, false, net::NetError::posix(ECONNRESET)});
       },
       reset.c_str()},
      {"socket_end",
       [](auto& t) {
         t.ready();
         t.fromSocket({}, true);
       },
       "ok"},
      {"socket_end_after_flush",
       [](auto& t) {
         t.ready();
         t.channel_->setOutputRoom(4);
         t.fromSocket(bytesOfLength(10), true);
         EXPECT_FALSE(t.relay_->isClosed()) << "the last chunk is written first";
         t.channel_->setOutputRoom(std::nullopt);
         t.run();
         EXPECT_EQ(t.channel_->written(), bytesOfLength(10));
       },
       "ok"},
      {"socket_send_failed",
       [](auto& t) {
         t.ready();
         t.connection_->setSendError(net::NetError::posix(EPIPE));
         t.channel_->receive(bytesOfLength(5));
       },
       pipe.c_str()},
      {"stream_end_after_send",
       [](auto& t) {
         t.ready();
         t.connection_->holdSends(true);
         t.channel_->receive(bytesOfLength(5));
         t.channel_->end(Channel::Stream::input);
         t.run();
         EXPECT_FALSE(t.relay_->isClosed()) << "the chunk being sent still goes out";
         t.connection_->releaseSends();
         t.run();
         EXPECT_EQ(t.connection_->sentContents(), std::vector<Bytes>{bytesOfLength(5)});
       },
       "ok"},
      {"input_read_failed",
       [](auto& t) {
         t.ready();
         t.channel_->failNextRead(bluetooth::Error::posix(ECONNRESET));
         t.channel_->receive(bytesOfLength(5));
       },
       reset.c_str()},
      {"output_write_failed",
       [](auto& t) {
         t.ready();
         t.channel_->failNextWrite(bluetooth::Error::posix(EPIPE));
         t.fromSocket(bytesOfLength(5));
       },
       pipe.c_str()},
      {"input_error",
       [](auto& t) {
         t.ready();
         t.channel_->fail(Channel::Stream::input, bluetooth::Error::posix(ECONNRESET));
       },
       reset.c_str()},
      {"output_error",
       [](auto& t) {
         t.ready();
         t.channel_->fail(Channel::Stream::output, bluetooth::Error::posix(EPIPE));
       },
       pipe.c_str()},
      {"input_end",
       [](auto& t) {
         t.ready();
         t.channel_->end(Channel::Stream::input);
       },
       "ok"},
      {"output_end",
       [](auto& t) {
         t.ready();
         t.channel_->end(Channel::Stream::output);
       },
       "ok"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    RelayHarness t;
    row.script(t);
    t.run();
    EXPECT_TRUE(t.relay_->isClosed());
    EXPECT_EQ(t.closeLines(),
              std::vector<std::string>{std::string("ble stage=relay.closed.") + row.reason + " result=" + row.result});
    EXPECT_EQ(t.closeCalls_, 1);
    EXPECT_TRUE(t.channel_->isClosed()) << "the App sees the channel end";
    EXPECT_GE(t.connection_->cancelCount(), 1) << "the listener sees its connection end";
    EXPECT_FALSE(t.connection_->hasStateHandler());
    // Nothing late reaches a closed relay.
    t.connection_->completeReceive({bytesOfLength(3), false, std::nullopt});
    t.channel_->receive(bytesOfLength(3));
    t.relay_->close("owner_closed");
    t.scheduler_.advance(BluetoothTLSRelay::kSetupTimeout);
    EXPECT_EQ(t.closeLines().size(), 1u);
    EXPECT_EQ(t.closeCalls_, 1);
  }
}

TEST_F(BluetoothTLSRelayTest, TheOwnersCloseWhileConnectingDisarmsTheSetupTimer) {
  connect();
  relay_->close("owner_closed");
  relay_->close("owner_closed");
  run();
  scheduler_.advance(BluetoothTLSRelay::kSetupTimeout * 2);
  EXPECT_EQ(closeLines(), std::vector<std::string>{"ble stage=relay.closed.owner_closed result=ok"});
  EXPECT_FALSE(log_.sink().contains("setup_timeout"));
  EXPECT_EQ(closeCalls_, 1);
}

TEST_F(BluetoothTLSRelayTest, AFailedSocketIsLoggedBeforeTheClose) {
  connect();
  connection_->moveTo(ConnectionState::failed(net::NetError::posix(ECONNREFUSED)));
  run();
  auto messages = log_.sink().messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "ble stage=relay.socket_failed result=error_kind=framework error_domain=posix error_code=111");
  EXPECT_EQ(messages[1],
            "ble stage=relay.closed.socket_failed result=error_kind=framework error_domain=posix error_code=111");
}

}  // namespace
}  // namespace lq
