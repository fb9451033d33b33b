// The authenticated byte stream over a scripted connection: demand-driven reads, the buffer
// bound, standby monitoring and the one-shot termination.

#include <gtest/gtest.h>

#include <thread>

#include "platform/net/testing/ScriptedConnection.h"
#include "platform/testing/VirtualTime.h"
#include "wireless/NetworkAuthenticatedOrderedByteStream.h"
#include "wireless/NetworkPairingTLSConnection.h"

namespace lq {
namespace {

using net::ConnectionState;
using net::testing::ScriptedConnection;
using Error = NetworkWirelessRuntimeError;

const net::NetError kReset = net::NetError::posix(ECONNRESET);

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection_->start(queue_);
    connection_->moveTo(ConnectionState::ready());
    scheduler_.runUntilIdle();
    stream_ = NetworkAuthenticatedOrderedByteStream::make(connection_);
    stream_->setOnTermination([this](std::optional<StreamError> e) { terminations_.push_back(e); });
  }

  // Completes the outstanding network read.
  void arrive(std::optional<Bytes> content, bool complete = false, std::optional<net::NetError> error = std::nullopt) {
    ASSERT_TRUE(connection_->completeReceive({std::move(content), complete, std::move(error)}))
        << "no network read was outstanding";
    scheduler_.runUntilIdle();
  }

  // Buffers `bytes` while nobody reads, through standby monitoring.
  void buffer(const Bytes& bytes) {
    stream_->startStandbyTerminationMonitoring();
    arrive(bytes);
    stream_->stopStandbyTerminationMonitoring();
  }

  void receive(std::ptrdiff_t minimum, std::ptrdiff_t maximum) {
    stream_->receive(minimum, maximum, [this](StreamReceiveResult r) { results_.push_back(std::move(r)); });
  }

  static Bytes bytesOfLength(std::size_t n, std::uint8_t fill = 0x41) { return Bytes(n, fill); }
  static bool isFailed(const StreamReceiveResult& r) {
    const auto* e = std::get_if<StreamError>(&r);
    return e && std::holds_alternative<Error>(*e) && std::get<Error>(*e) == Error::failed;
  }

  testing::VirtualScheduler scheduler_;
  std::shared_ptr<testing::VirtualQueue> queue_ = scheduler_.makeQueue("Lumiquill.Wireless.Listener");
  std::shared_ptr<ScriptedConnection> connection_ = std::make_shared<ScriptedConnection>();
  std::shared_ptr<NetworkAuthenticatedOrderedByteStream> stream_;
  std::vector<StreamReceiveResult> results_;
  std::vector<std::optional<StreamError>> terminations_;
};

TEST_F(StreamTest, BadArgumentsFailAtOnceAndLeaveAPendingReceiveAlone) {
  receive(2, 8);
  ASSERT_EQ(connection_->pendingReceiveCount(), 1u);
  receive(0, 8);
  receive(-1, 8);
  receive(5, 4);
  ASSERT_EQ(results_.size(), 3u);
  for (const auto& r : results_) EXPECT_TRUE(isFailed(r));
  arrive(bytesOf("ab"));
  ASSERT_EQ(results_.size(), 4u);
  EXPECT_EQ(std::get<Bytes>(results_[3]), bytesOf("ab"));
  EXPECT_FALSE(stream_->isTerminated());
}

TEST_F(StreamTest, NetworkReadsHappenOnlyOnDemandAndOneAtATime) {
  EXPECT_TRUE(connection_->receiveRequests().empty());
  receive(4, 4);
  ASSERT_EQ(connection_->receiveRequests().size(), 1u);
  EXPECT_EQ(connection_->receiveRequests()[0].minimum, 1u);
  EXPECT_EQ(connection_->receiveRequests()[0].maximum, 16384u);
  arrive(bytesOf("ab"));  // short of the minimum: read again
  EXPECT_EQ(connection_->receiveRequests().size(), 2u);
  EXPECT_EQ(connection_->pendingReceiveCount(), 1u);
  arrive(bytesOf("cd"));
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(std::get<Bytes>(results_[0]), bytesOf("abcd"));
  EXPECT_EQ(connection_->pendingReceiveCount(), 0u) << "nothing pending, no standby: no further read";
}

TEST_F(StreamTest, BufferedBytesServeAReceiveAtOnceUpToItsMaximum) {
  buffer(bytesOf("0123456789"));
  receive(4, 6);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(std::get<Bytes>(results_[0]), bytesOf("012345"));
  receive(4, 6);
  ASSERT_EQ(results_.size(), 2u);
  EXPECT_EQ(std::get<Bytes>(results_[1]), bytesOf("6789"));
}

TEST_F(StreamTest, OrderlyCloseDeliversWhatIsBufferedThenZeroBytes) {
  buffer(bytesOf("abc"));
  receive(4, 10);
  EXPECT_TRUE(results_.empty());
  arrive(std::nullopt, /*complete=*/true);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(std::get<Bytes>(results_[0]), bytesOf("abc"));
  receive(4, 10);
  ASSERT_EQ(results_.size(), 2u);
  EXPECT_TRUE(std::get<Bytes>(results_[1]).empty());
  ASSERT_EQ(terminations_.size(), 1u);
  EXPECT_FALSE(terminations_[0]);
  EXPECT_EQ(connection_->cancelCount(), 1) << "an end found by a read cancels the connection";
}

TEST_F(StreamTest, NetworkErrorDeliversWhatIsBufferedThenTheError) {
  buffer(bytesOf("abc"));
  receive(4, 10);
  arrive(std::nullopt, false, kReset);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(std::get<Bytes>(results_[0]), bytesOf("abc"));
  receive(4, 10);
  ASSERT_EQ(results_.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<StreamError>(results_[1]));
  EXPECT_EQ(std::get<net::NetError>(std::get<StreamError>(results_[1])), kReset);
  ASSERT_EQ(terminations_.size(), 1u);
  EXPECT_EQ(std::get<net::NetError>(*terminations_[0]), kReset);
}

TEST_F(StreamTest, SecondReceiveWhilePendingFailsAndTheFirstStillCompletes) {
  receive(3, 3);
  receive(1, 1);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_TRUE(isFailed(results_[0]));
  arrive(bytesOf("xyz"));
  ASSERT_EQ(results_.size(), 2u);
  EXPECT_EQ(std::get<Bytes>(results_[1]), bytesOf("xyz"));
}

TEST_F(StreamTest, StandbyPeerSendingMoreThanTheBoundEndsTheStream) {
  stream_->startStandbyTerminationMonitoring();
  for (int i = 0; i < 4; ++i) arrive(bytesOfLength(16384));  // exactly 65,536 bytes: still open
  EXPECT_FALSE(stream_->isTerminated());
  arrive(bytesOfLength(1));  // 65,537
  EXPECT_TRUE(stream_->isTerminated());
  EXPECT_EQ(connection_->cancelCount(), 1);
  ASSERT_EQ(terminations_.size(), 1u);
  EXPECT_EQ(std::get<Error>(*terminations_[0]), Error::failed);
  // Receives still get the buffered bytes, then the failure.
  receive(1, 65536);
  receive(1, 1);
  ASSERT_EQ(results_.size(), 2u);
  EXPECT_EQ(std::get<Bytes>(results_[0]).size(), 65536u);
  EXPECT_TRUE(isFailed(results_[1]));
}

TEST_F(StreamTest, DataWithCompletionIsDeliveredEvenBelowTheMinimum) {
  receive(10, 20);
  arrive(bytesOf("bye"), /*complete=*/true);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(std::get<Bytes>(results_[0]), bytesOf("bye"));
  ASSERT_EQ(terminations_.size(), 1u);
  EXPECT_FALSE(terminations_[0]);
}

TEST_F(StreamTest, AReadWithNothingAtAllEndsTheStreamAsFailed) {
  receive(1, 1);
  arrive(std::nullopt);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_TRUE(isFailed(results_[0]));
  ASSERT_EQ(terminations_.size(), 1u);
  EXPECT_EQ(std::get<Error>(*terminations_[0]), Error::failed);
}

TEST_F(StreamTest, TerminationHandlerSetAfterTheEndRunsOnceWithTheKeptError) {
  connection_->moveTo(ConnectionState::failed(kReset));
  scheduler_.runUntilIdle();
  ASSERT_EQ(terminations_.size(), 1u);
  std::vector<std::optional<StreamError>> late;
  stream_->setOnTermination([&](std::optional<StreamError> e) { late.push_back(e); });
  EXPECT_TRUE(late.empty()) << "the end was already delivered to the first handler";

  // A fresh stream whose end nobody has heard of yet.
  auto other = std::make_shared<ScriptedConnection>();
  other->start(queue_);
  auto quiet = NetworkAuthenticatedOrderedByteStream::make(other);
  other->moveTo(ConnectionState::failed(kReset));
  scheduler_.runUntilIdle();
  quiet->setOnTermination([&](std::optional<StreamError> e) { late.push_back(e); });
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(std::get<net::NetError>(*late[0]), kReset);
  quiet->setOnTermination([&](std::optional<StreamError> e) { late.push_back(e); });
  EXPECT_EQ(late.size(), 1u);
}

TEST_F(StreamTest, EveryWayToEndReportsOnce) {
  receive(1, 1);
  stream_->cancel();
  connection_->moveTo(ConnectionState::failed(kReset));
  scheduler_.runUntilIdle();
  stream_->cancel();
  ASSERT_EQ(terminations_.size(), 1u);
  EXPECT_FALSE(terminations_[0]) << "cancel() is an orderly end";
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_TRUE(std::get<Bytes>(results_[0]).empty());
  // The outstanding network read completes as cancelled; its late result changes nothing.
  scheduler_.runUntilIdle();
  EXPECT_EQ(results_.size(), 1u);
}

// The maker's end observer sees each way to end exactly once, after the termination handler,
// even when the handler is replaced or the end is noticed by a network read.
TEST(StreamEndObserverTest, RunsOnceAfterTheHandlerWhateverEndsTheStream) {
  enum class Ending { cancel, connectionFailed, connectionCancelled, readCompleted, readError };
  for (Ending ending : {Ending::cancel, Ending::connectionFailed, Ending::connectionCancelled, Ending::readCompleted,
                        Ending::readError}) {
    testing::VirtualScheduler scheduler;
    auto queue = scheduler.makeQueue("Lumiquill.Wireless.Listener");
    auto connection = std::make_shared<ScriptedConnection>();
    connection->start(queue);
    connection->moveTo(ConnectionState::ready());
    scheduler.runUntilIdle();
    std::vector<std::string> seen;
    auto stream = NetworkAuthenticatedOrderedByteStream::make(connection, [&] { seen.push_back("observer"); });
    stream->setOnTermination([&](std::optional<StreamError>) { seen.push_back("first handler"); });
    stream->setOnTermination([&](std::optional<StreamError>) { seen.push_back("handler"); });
    stream->receive(1, 8, [](StreamReceiveResult) {});
    switch (ending) {
      case Ending::cancel: stream->cancel(); break;
      case Ending::connectionFailed: connection->moveTo(ConnectionState::failed(kReset)); break;
      case Ending::connectionCancelled: connection->moveTo(ConnectionState::cancelled()); break;
      case Ending::readCompleted: connection->completeReceive({std::nullopt, true, std::nullopt}); break;
      case Ending::readError: connection->completeReceive({std::nullopt, false, kReset}); break;
    }
    scheduler.runUntilIdle();
    stream->cancel();
    connection->moveTo(ConnectionState::cancelled());
    scheduler.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"handler", "observer"})) << static_cast<int>(ending);
  }
}

TEST_F(StreamTest, SendErrorsGoToTheSendOnly) {
  connection_->setSendError(kReset);
  std::optional<StreamError> sendResult;
  stream_->send(bytesOf("x"), [&](std::optional<StreamError> e) { sendResult = e; });
  scheduler_.runUntilIdle();
  ASSERT_TRUE(sendResult);
  EXPECT_EQ(std::get<net::NetError>(*sendResult), kReset);
  EXPECT_FALSE(stream_->isTerminated());
  EXPECT_EQ(connection_->sentContents(), std::vector<Bytes>{bytesOf("x")});
}

TEST_F(StreamTest, TransportKind) {
  net::Path awdl{net::PathStatus::satisfied, {{"awdl0", net::InterfaceType::wifi, 9}}, {net::InterfaceType::wifi}};
  connection_->setPath(awdl);
  EXPECT_EQ(stream_->currentTransportKind(), CurrentTransportKind::awdl);
  stream_->cancel();
  EXPECT_EQ(stream_->currentTransportKind(), CurrentTransportKind::lan) << "an ended stream answers lan";

  auto tunnelConnection = std::make_shared<ScriptedConnection>();
  auto tunnel = NetworkAuthenticatedOrderedByteStream::make(tunnelConnection);
  tunnel->setBluetoothTunnel(true);
  EXPECT_EQ(tunnel->currentTransportKind(), CurrentTransportKind::bluetooth);
  tunnel->cancel();
  EXPECT_EQ(tunnel->currentTransportKind(), CurrentTransportKind::bluetooth);
}

TEST(UsesAWDLTest, Table) {
  using net::HostPort;
  using net::Interface;
  using net::InterfaceType;
  using net::Path;
  using net::PathStatus;
  const Interface awdl{"awdl0", InterfaceType::wifi, 9};
  const Interface wifi{"en0", InterfaceType::wifi, 4};
  struct Case {
    const char* name;
    std::optional<Path> path;
    bool expected;
  } cases[] = {
      {"no path", std::nullopt, false},
      {"unsatisfied", Path{PathStatus::unsatisfied, {awdl}, {}}, false},
      {"two interfaces, no endpoint", Path{PathStatus::satisfied, {awdl, wifi}, {}}, false},
      {"only awdl0", Path{PathStatus::satisfied, {awdl}, {}}, true},
      {"only en0", Path{PathStatus::satisfied, {wifi}, {}}, false},
      {"endpoint on awdl0", Path{PathStatus::satisfied, {wifi, awdl}, {}, HostPort{"fe80::1", 1, "awdl0"}}, true},
      {"endpoint on en0 wins", Path{PathStatus::satisfied, {awdl}, {}, HostPort{"fe80::1", 1, "en0"}}, false},
      {"endpoint without interface", Path{PathStatus::satisfied, {awdl}, {}, HostPort{"10.0.0.2", 1, std::nullopt}},
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(NetworkAuthenticatedOrderedByteStream::usesAWDL(c.path), c.expected) << c.name;
}

TEST(NetworkPairingTLSConnectionTest, StreamIsMadeOnceEvenWhenAskedConcurrently) {
  auto connection = std::make_shared<ScriptedConnection>();
  NetworkPairingTLSConnection pairing(bytesOf("cert"), Bytes(32, 7), connection);
  std::vector<std::shared_ptr<AuthenticatedOrderedByteStream>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = pairing.stream(); });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(pairing.stream(), seen[0]);
  EXPECT_EQ(pairing.networkStream(), seen[0]);
  EXPECT_EQ(pairing.peerCredential(), bytesOf("cert"));
  EXPECT_EQ(pairing.connection(), connection);
}

}  // namespace
}  // namespace lq
