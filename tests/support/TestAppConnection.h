#pragma once
// The App's end of one connection, for tests, benchmarks and the test App tool: a TLS 1.3
// client with the App's own certificate (or plain TCP), with blocking operations that wait at
// most a given time. Received bytes are read continuously into a buffer on the connection's own
// queue, so a wait that times out loses nothing.
//
// Not thread-safe: one thread drives a connection.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bytes.h"
#include "platform/SerialQueue.h"
#include "platform/net/Connection.h"
#include "platform/net/Tls.h"

namespace lq::testing {

using Timeout = std::chrono::milliseconds;
inline constexpr Timeout kDefaultTimeout{5000};

struct TestAppConnectionOptions {
  // The App's certificate and key; none for plain TCP.
  std::shared_ptr<const net::TlsIdentity> identity;
  // Decides on the helper's certificate chain (leaf first); none accepts any.
  std::function<bool(const std::vector<Bytes>&)> verifyHelper;
};

class TestAppConnection {
 public:
  using Options = TestAppConnectionOptions;

  // Connects and finishes the TLS handshake. Nothing, with the reason in `error`, when it fails
  // or does not finish in time. In TLS 1.3 the helper judges the App's certificate after the
  // App's handshake has finished: a refused App learns of it on its first read.
  static std::unique_ptr<TestAppConnection> connect(const net::HostPort& helper, const Options& options,
                                                    Timeout timeout = kDefaultTimeout, std::string* error = nullptr);
  // The same over the App's end of an L2CAP channel (a connected SOCK_SEQPACKET socket, taken
  // over): the App's TLS runs over the channel as a byte stream, written in SDUs of at most
  // `sduSize` bytes (the helper's receive MTU).
  static std::unique_ptr<TestAppConnection> connectOverChannel(int fd, const Options& options,
                                                               std::size_t sduSize = 16384,
                                                               Timeout timeout = kDefaultTimeout,
                                                               std::string* error = nullptr);
  // Takes over a connection a listener accepted (in `setup`): starts it on a queue of its own
  // and waits until it is ready. Nothing, with the reason in `error`, when it fails first.
  static std::unique_ptr<TestAppConnection> adopt(std::shared_ptr<net::Connection> accepted,
                                                  Timeout timeout = kDefaultTimeout, std::string* error = nullptr);
  ~TestAppConnection();
  TestAppConnection(const TestAppConnection&) = delete;
  TestAppConnection& operator=(const TestAppConnection&) = delete;

  // Sends and waits until the bytes have been handed to the kernel; false on an error or time-out.
  bool send(ByteView bytes, Timeout timeout = kDefaultTimeout);
  // Hands the bytes over without waiting (for benchmarks); sends stay in order.
  void sendWithoutWaiting(Bytes bytes);
  // Exactly `count` bytes, or nothing when the helper closed or failed first or time ran out.
  std::optional<Bytes> receive(std::size_t count, Timeout timeout = kDefaultTimeout);
  // True once the helper has closed the connection or it failed (after what was received is
  // read or not); waits at most `timeout`.
  bool waitForClose(Timeout timeout = kDefaultTimeout);
  // Whatever has arrived and not been read.
  std::size_t bufferedByteCount() const;
  // Closes from the App's side.
  void close();

  // What the handshake established.
  std::vector<Bytes> helperCertificateChain() const;
  std::optional<Bytes> exportKeyingMaterial(std::string_view label, ByteView context, std::size_t length) const;

  struct SharedState;

 private:
  struct Private {};

 public:
  TestAppConnection(Private, std::shared_ptr<SerialQueue> queue, std::shared_ptr<net::Connection> connection);

 private:
  // Starts `connection` and waits for its handshake.
  static std::unique_ptr<TestAppConnection> establish(std::shared_ptr<net::Connection> connection, Timeout timeout,
                                                      std::string* error);
  void readMore();

  std::shared_ptr<SerialQueue> queue_;
  std::shared_ptr<net::Connection> connection_;
  std::shared_ptr<SharedState> shared_;
};

}  // namespace lq::testing
