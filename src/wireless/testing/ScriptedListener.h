#pragma once
// A listener whose states and inbound connections the test scripts, and a factory that makes
// them in place of real listeners. Reports are posted to the queue given to start() (a virtual
// queue in tests), or run inline before start. Like a real listener it advertises its service
// once ready and withdraws it when cancelled.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/net/Listener.h"
#include "platform/net/testing/ScriptedDelivery.h"

namespace lq::testing {

class ScriptedListener final : public net::Listener, public net::testing::ScriptedDelivery {
 public:
  ScriptedListener(net::ListenerConfiguration configuration, std::uint16_t port);

  void setStateHandler(StateHandler handler) override;
  void setNewConnectionHandler(NewConnectionHandler handler) override;
  void start(std::shared_ptr<SerialQueue> queue) override;
  void cancel() override;
  net::ListenerState state() const override;
  std::optional<std::uint16_t> port() const override;

  // Script: moves to `state` and reports it; `ready` advertises, `cancelled` withdraws and
  // stays for good.
  void moveTo(net::ListenerState state);
  // Hands `connection` to the new-connection handler; false when there is none.
  bool deliver(std::shared_ptr<net::Connection> connection);

  // Records.
  const net::ListenerConfiguration& configuration() const { return configuration_; }
  bool isCancelled() const;
  bool hasNewConnectionHandler() const;
  bool hasStateHandler() const;

 private:
  const net::ListenerConfiguration configuration_;
  const std::uint16_t port_;
  net::ListenerState state_;
  StateHandler stateHandler_;
  NewConnectionHandler connectionHandler_;
  std::unique_ptr<net::ServiceRegistration> registration_;
};

// Makes scripted listeners on ports counting up from 40000. It holds them weakly, like the
// network layer: a listener whose owner lets go of it is gone.
class ScriptedListenerFactory final {
 public:
  net::ListenerOrError make(net::ListenerConfiguration configuration);
  // The next `count` makes fail with `error`.
  void failNext(net::NetError error, int count = 1);

  // How many listeners were made (failed makes not counted).
  std::size_t madeCount() const;
  // The listeners that still exist, oldest first.
  std::vector<std::shared_ptr<ScriptedListener>> listeners() const;
  // Those of them not cancelled yet.
  std::vector<std::shared_ptr<ScriptedListener>> live() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<ScriptedListener>> listeners_;
  std::optional<net::NetError> failure_;
  int failures_ = 0;
  std::uint16_t nextPort_ = 40000;
};

}  // namespace lq::testing
