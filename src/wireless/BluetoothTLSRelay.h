#pragma once
// Joins one opened L2CAP channel to one plain TCP connection to a loopback TLS listener of the
// wireless runtime, so that the TLS connection the App runs over the channel reaches that
// listener as if it had come over the network. Bytes are copied both ways without being
// looked at, one chunk of at most 16,384 bytes at a time per direction: nothing is read from
// a side while the other has not taken the previous chunk, so the relay holds at most one
// chunk per direction whatever the speeds. Either side ending or failing closes both, once,
// with one of the close reasons below; nothing is retried.
//
// Threads: a relay runs on the relay queue ("Lumiquill.Bluetooth.Relay", shared by every relay
// of the peripheral): the loopback connection and the channel's streams live there, and so do
// the setup timer and every handler. connect(), close() and cancel() may be called from any
// thread and run there; the close callback is posted to the main queue. Every callback holds
// the relay weakly and does nothing once it has closed.
//
// Close reasons: "owner_closed", "setup_timeout", "socket_failed", "socket_cancelled",
// "socket_receive_failed", "socket_end", "socket_end_after_flush", "socket_send_failed",
// "stream_end_after_send", "input_read_failed", "output_write_failed", "input_error",
// "output_error", "input_end", "output_end".

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/SerialQueue.h"
#include "platform/bluetooth/Channel.h"
#include "platform/net/Connection.h"
#include "wireless/BluetoothL2CAPError.h"

namespace lq {

struct BluetoothTLSRelayEnvironment {
  using ConnectionFactory = std::function<std::shared_ptr<net::Connection>(net::Endpoint, net::Parameters)>;

  std::shared_ptr<SerialQueue> relayQueue;  // required
  std::shared_ptr<SerialQueue> mainQueue;   // MainQueue::shared()
  ConnectionFactory makeConnection;         // net::Connection::make
};

class BluetoothTLSRelay final : public std::enable_shared_from_this<BluetoothTLSRelay> {
 public:
  static constexpr std::size_t kChunkSize = 16384;
  static constexpr std::chrono::seconds kSetupTimeout{20};
  static constexpr std::string_view kLoopbackHost = "127.0.0.1";

  using Environment = BluetoothTLSRelayEnvironment;

  // A relay on an opened channel; nothing happens until connect().
  static std::shared_ptr<BluetoothTLSRelay> make(std::shared_ptr<bluetooth::Channel> channel, Environment environment);
  BluetoothTLSRelay(const BluetoothTLSRelay&) = delete;
  BluetoothTLSRelay& operator=(const BluetoothTLSRelay&) = delete;

  // Called once, on the main queue, after the relay has closed. Set it before connect().
  void setOnClose(std::function<void()> onClose);
  // Opens the channel's streams, connects to 127.0.0.1:`port` (plain TCP; the TLS runs end to
  // end between the App and the listener) and arms the 20 s setup timer.
  void connect(std::uint16_t port);
  // Ends the relay once; a later call does nothing.
  void close(std::string reason, std::optional<BluetoothL2CAPFailure> error = std::nullopt);
  // close("owner_closed").
  void cancel();

  // For tests, any thread: whether it has closed, and the most it ever held from the socket
  // (the pending chunk) and sent to it at once.
  bool isClosed() const { return closedFlag_.load(); }
  std::size_t largestPendingChunk() const { return largestPending_.load(); }
  std::size_t largestSend() const { return largestSend_.load(); }

 private:
  struct Private {};

 public:
  BluetoothTLSRelay(Private, std::shared_ptr<bluetooth::Channel> channel, Environment environment);

 private:
  // Relay queue.
  void connectOnQueue(std::uint16_t port);
  void closeOnQueue(const std::string& reason, const std::optional<BluetoothL2CAPFailure>& error);
  void socketStateChanged(const net::ConnectionState& state);
  void streamEvent(const bluetooth::Channel::Event& event);
  void readSocket();
  void socketReceived(net::ReceiveResult result);
  void flush();
  void readStream();
  void socketSent(const std::optional<net::NetError>& error);

  const std::shared_ptr<bluetooth::Channel> channel_;
  const Environment environment_;

  std::mutex onCloseLock_;
  std::function<void()> onClose_;

  // Relay queue.
  std::shared_ptr<net::Connection> socket_;
  Bytes pending_;
  std::size_t offset_ = 0;
  Bytes readBuffer_;
  bool socketReadPending_ = false;
  bool streamReadPending_ = false;
  bool socketEnded_ = false;
  bool streamEnded_ = false;
  bool isClosed_ = false;
  std::shared_ptr<WorkItem> timeout_;

  std::atomic<bool> closedFlag_{false};
  std::atomic<std::size_t> largestPending_{0};
  std::atomic<std::size_t> largestSend_{0};
};

}  // namespace lq
