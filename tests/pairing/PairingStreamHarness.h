#pragma once
// The App's end of a pairing connection in memory: the pairing connection and its real
// authenticated stream over a scripted connection, on virtual time. What the App sends waits in an inbox until the
// stream reads, as bytes wait in a socket.

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "platform/net/testing/ScriptedConnection.h"
#include "platform/testing/VirtualTime.h"
#include "wireless/NetworkPairingTLSConnection.h"

namespace lq::testing {

class PairingStreamHarness {
 public:
  // The App presents `credential`, whose canonical fingerprint is `fingerprint`.
  explicit PairingStreamHarness(Bytes credential = {0x30, 0x82, 0x01, 0x0a, 0x02, 0x01, 0x01},
                                Bytes fingerprint = Bytes(32, 0xaa)) {
    connection_->start(connectionQueue_);
    tls_ = std::make_shared<NetworkPairingTLSConnection>(std::move(credential), std::move(fingerprint), connection_);
  }

  VirtualScheduler& scheduler() { return scheduler_; }
  const std::shared_ptr<net::testing::ScriptedConnection>& connection() const { return connection_; }
  const std::shared_ptr<NetworkPairingTLSConnection>& tls() const { return tls_; }
  // The stream the session reads: the pairing connection's one stream.
  std::shared_ptr<NetworkAuthenticatedOrderedByteStream> stream() const { return tls_->networkStream(); }

  // The App writes `bytes` (one chunk as the network delivers it).
  void appSends(Bytes bytes) {
    inbox_.push_back(net::ReceiveResult{std::move(bytes), false, std::nullopt});
    pump();
  }
  // The App closes its end in order (after what it has sent).
  void appCloses() {
    inbox_.push_back(net::ReceiveResult{std::nullopt, true, std::nullopt});
    pump();
  }
  // Runs everything due now and hands the stream what the App has sent whenever it reads.
  void pump() {
    for (;;) {
      scheduler_.runUntilIdle();
      if (inbox_.empty() || connection_->pendingReceiveCount() == 0) return;
      connection_->completeReceive(std::move(inbox_.front()));
      inbox_.pop_front();
    }
  }
  // Sends from now on fail (or succeed again with nothing).
  void failSends(bool fail = true) {
    connection_->setSendError(fail ? std::optional(net::NetError::posix(EPIPE)) : std::nullopt);
  }
  std::vector<Bytes> sent() const { return connection_->sentContents(); }
  bool appInboxEmpty() const { return inbox_.empty(); }

 private:
  VirtualScheduler scheduler_;
  std::shared_ptr<VirtualQueue> connectionQueue_ = scheduler_.makeQueue("test.connection");
  std::shared_ptr<net::testing::ScriptedConnection> connection_ = std::make_shared<net::testing::ScriptedConnection>();
  std::shared_ptr<NetworkPairingTLSConnection> tls_;
  std::deque<net::ReceiveResult> inbox_;
};

}  // namespace lq::testing
