#pragma once
// A TCP (or TLS over TCP) listener that hands each inbound connection to its owner, optionally
// advertised by DNS-SD.
//
// Contract: handlers run on the queue given to start(), never under a lock of the listener.
// Accepted connections arrive in `setup`; their owner sets handlers and starts them (on any
// queue). A connection whose interface is prohibited by the parameters is closed without
// being handed on. After cancel() the state becomes `cancelled` once, no further connection
// is handed on, and the service is withdrawn. Letting go of the last reference cancels.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "platform/SerialQueue.h"
#include "platform/net/Connection.h"
#include "platform/net/NetError.h"
#include "platform/net/Parameters.h"
#include "platform/net/ServiceAdvertiser.h"

namespace lq::net {

struct ListenerState {
  enum class Kind { setup, waiting, ready, failed, cancelled };

  Kind kind = Kind::setup;
  std::optional<NetError> error;

  static ListenerState setup() { return {Kind::setup, std::nullopt}; }
  static ListenerState ready() { return {Kind::ready, std::nullopt}; }
  static ListenerState failed(NetError e) { return {Kind::failed, std::move(e)}; }
  static ListenerState cancelled() { return {Kind::cancelled, std::nullopt}; }

  bool operator==(const ListenerState&) const = default;
};

struct ListenerConfiguration {
  Parameters parameters;
  // 0 for any free port.
  std::uint16_t port = 0;
  // Advertised through `advertiser` once the listener is ready, for as long as it listens. A
  // service the advertiser reports as failed (one that can never be advertised) fails the
  // listener with that error; a DNS-SD daemon that is away or restarting does not.
  std::optional<ServiceDescription> service;
  std::shared_ptr<ServiceAdvertiser> advertiser;
};

class Listener;
using ListenerOrError = std::variant<std::shared_ptr<Listener>, NetError>;

class Listener {
 public:
  using StateHandler = std::function<void(const ListenerState&)>;
  using NewConnectionHandler = std::function<void(std::shared_ptr<Connection>)>;

  Listener() = default;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  virtual ~Listener() = default;

  // Binds and listens at once (so the port is known before start()); fails with the socket
  // error, e.g. EADDRINUSE, or ENODEV for a required interface that does not exist.
  static ListenerOrError make(ListenerConfiguration configuration);

  // Both safe from any thread; an empty function removes the handler.
  virtual void setStateHandler(StateHandler handler) = 0;
  virtual void setNewConnectionHandler(NewConnectionHandler handler) = 0;
  // Starts accepting on `queue`; only the first call counts.
  virtual void start(std::shared_ptr<SerialQueue> queue) = 0;
  virtual void cancel() = 0;
  virtual ListenerState state() const = 0;
  // The bound port; nothing once cancelled.
  virtual std::optional<std::uint16_t> port() const = 0;
};

}  // namespace lq::net
