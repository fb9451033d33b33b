#pragma once
// A connection whose states, path, received bytes and send results the test scripts. Handlers
// and completions are posted to the queue given to start() (a virtual queue in tests), or run
// inline before start. Records what the code under test asked of it.

#include <deque>
#include <mutex>
#include <vector>

#include "platform/net/Connection.h"
#include "platform/net/testing/ScriptedDelivery.h"

namespace lq::net::testing {

class ScriptedConnection final : public Connection, public ScriptedDelivery {
 public:
  struct ReceiveRequest {
    std::size_t minimum;
    std::size_t maximum;
  };

  explicit ScriptedConnection(Endpoint remote = HostPort{"192.0.2.10", 50000, std::nullopt});
  ~ScriptedConnection() override;

  // Connection
  void setStateHandler(StateHandler handler) override;
  void setPathUpdateHandler(PathUpdateHandler handler) override;
  void start(std::shared_ptr<SerialQueue> queue) override;
  void cancel() override;
  ConnectionState state() const override;
  std::optional<Path> currentPath() const override;
  Endpoint endpoint() const override { return remote_; }
  std::shared_ptr<const TlsMetadata> tlsMetadata() const override;
  void receive(std::size_t minimumIncompleteLength, std::size_t maximumLength, ReceiveCompletion completion) override;
  void send(Bytes content, SendCompletion completion) override;

  // Script: moves to `state` and reports it (cancelled stays for good).
  void moveTo(ConnectionState state);
  // Completes the oldest pending receive; false when none is pending.
  bool completeReceive(ReceiveResult result);
  // Sets the current path; reports it to the path handler when `report`.
  void setPath(std::optional<Path> path, bool report = false);
  void setTlsMetadata(std::shared_ptr<const TlsMetadata> metadata);
  // Later sends complete with this error (none: success).
  void setSendError(std::optional<NetError> error);
  // While held, send completions wait for releaseSends().
  void holdSends(bool hold);
  void releaseSends();

  // Records.
  std::vector<ReceiveRequest> receiveRequests() const;  // every receive asked for, in order
  std::size_t pendingReceiveCount() const;
  std::vector<Bytes> sentContents() const;
  int cancelCount() const;
  bool hasStateHandler() const;

 private:
  struct Pending {
    ReceiveRequest request;
    ReceiveCompletion completion;
  };

  const Endpoint remote_;
  ConnectionState state_;
  std::optional<Path> path_;
  std::shared_ptr<const TlsMetadata> metadata_;
  StateHandler stateHandler_;
  PathUpdateHandler pathHandler_;
  std::deque<Pending> pending_;
  std::vector<ReceiveRequest> requests_;
  std::vector<Bytes> sent_;
  std::optional<NetError> sendError_;
  bool holdSends_ = false;
  std::vector<std::pair<SendCompletion, std::optional<NetError>>> heldSends_;
  int cancelCount_ = 0;
};

}  // namespace lq::net::testing
