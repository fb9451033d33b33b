#pragma once
// The authenticated byte stream over one TLS connection of the network layer.
//
// Reads are driven by demand: one network read (at most 16,384 bytes) is outstanding only
// while a receive is pending or standby monitoring is on. Unread bytes are held up to 65,536;
// a peer that sends more ends the stream with `failed`. The stream never ends itself on a
// timer; its owners cancel it.

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/net/Connection.h"
#include "platform/net/Path.h"
#include "wireless/AuthenticatedOrderedByteStream.h"

namespace lq {

class NetworkAuthenticatedOrderedByteStream final
    : public AuthenticatedOrderedByteStream,
      public StandbyStreamTerminationMonitoring,
      public std::enable_shared_from_this<NetworkAuthenticatedOrderedByteStream> {
 public:
  static constexpr std::size_t kMaximumBufferedBytes = 65536;
  static constexpr std::size_t kNetworkReadLength = 16384;

  // Called once when the stream has ended, after its termination handler, never under the
  // stream's lock; unlike the termination handler it cannot be replaced. For the maker, which
  // keeps its own record of the connection.
  using EndObserver = std::function<void()>;

  // Takes an already started, ready connection and observes its state from now on (replacing
  // any earlier state handler). Never starts the connection.
  static std::shared_ptr<NetworkAuthenticatedOrderedByteStream> make(std::shared_ptr<net::Connection> connection,
                                                                     EndObserver onEnded = nullptr);

  // Set by the maker right after construction for connections that came through a loopback
  // Bluetooth listener.
  void setBluetoothTunnel(bool value) { isBluetoothTunnel_.store(value); }
  bool isBluetoothTunnel() const { return isBluetoothTunnel_.load(); }

  const std::shared_ptr<net::Connection>& connection() const { return connection_; }

  // Whether a path runs over AWDL: a satisfied path whose local endpoint names "awdl0", or,
  // without such an endpoint, whose only available interface is "awdl0".
  static bool usesAWDL(const std::optional<net::Path>& path);

  // AuthenticatedOrderedByteStream
  CurrentTransportKind currentTransportKind() const override;
  TerminationHandler onTermination() const override;
  void setOnTermination(TerminationHandler handler) override;
  bool isTerminated() const override;
  void send(Bytes bytes, SendCompletion completion) override;
  void receive(std::ptrdiff_t minimumIncompleteLength, std::ptrdiff_t maximumLength,
               ReceiveCompletion completion) override;
  void cancel() override;

  // StandbyStreamTerminationMonitoring
  void startStandbyTerminationMonitoring() override;
  void stopStandbyTerminationMonitoring() override;

 private:
  struct Private {};

 public:
  NetworkAuthenticatedOrderedByteStream(Private, std::shared_ptr<net::Connection> connection, EndObserver onEnded);

 private:
  struct ReceiveRequest {
    std::ptrdiff_t minimumLength;
    std::ptrdiff_t maximumLength;
    ReceiveCompletion completion;
  };
  struct ReceiveDelivery {
    ReceiveCompletion completion;
    StreamReceiveResult result;
  };

  // All REQUIRE terminationLock_. endLocked sets `endedNow` when this call ended the stream.
  TerminationHandler endLocked(std::optional<StreamError> error, bool& endedNow);
  std::optional<ReceiveDelivery> takeReadyReceiveLocked();
  bool claimNetworkReadLocked();

  void recordTermination(std::optional<StreamError> error);
  void startNetworkRead();
  void networkReadCompleted(net::ReceiveResult result);
  static void perform(std::optional<ReceiveDelivery> delivery);

  const std::shared_ptr<net::Connection> connection_;
  const EndObserver endObserver_;
  std::atomic<bool> isBluetoothTunnel_{false};

  mutable std::mutex terminationLock_;
  TerminationHandler terminationHandler_;
  bool terminated_ = false;
  bool terminationDelivered_ = false;
  std::optional<StreamError> terminationError_;
  bool standbyMonitoring_ = false;
  bool readInFlight_ = false;
  Bytes bufferedReadData_;
  std::optional<ReceiveRequest> pendingReceive_;
};

}  // namespace lq
