#pragma once
// A bidirectional byte connection (TCP, optionally TLS) in the style the transports rely on:
// it is made in `setup`, started on a queue, reports its states and path changes on that
// queue, and reads on demand.
//
// Contract of every implementation:
// - setStateHandler, setPathUpdateHandler, receive, send, cancel, state, currentPath and
//   tlsMetadata are safe from any thread. Handlers and completions run on the queue given to
//   start(), never while a lock of the connection is held, so they may call back into it.
// - Every receive and send completion runs exactly once: with its result, or with an error
//   (posix ECANCELED after cancel()). Work asked for before start() waits for it.
// - After cancel() the state becomes `cancelled` (reported once) and stays there.
// - Letting go of the last reference cancels the connection.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Bytes.h"
#include "platform/SerialQueue.h"
#include "platform/net/Endpoint.h"
#include "platform/net/NetError.h"
#include "platform/net/Parameters.h"
#include "platform/net/Path.h"
#include "platform/net/Tls.h"

namespace lq::net {

struct ConnectionState {
  enum class Kind { setup, preparing, ready, waiting, failed, cancelled };

  Kind kind = Kind::setup;
  std::optional<NetError> error;  // for waiting and failed

  static ConnectionState setup() { return {Kind::setup, std::nullopt}; }
  static ConnectionState preparing() { return {Kind::preparing, std::nullopt}; }
  static ConnectionState ready() { return {Kind::ready, std::nullopt}; }
  static ConnectionState waiting(NetError e) { return {Kind::waiting, std::move(e)}; }
  static ConnectionState failed(NetError e) { return {Kind::failed, std::move(e)}; }
  static ConnectionState cancelled() { return {Kind::cancelled, std::nullopt}; }

  bool operator==(const ConnectionState&) const = default;
};

// "setup", "preparing", "ready", "waiting", "failed", "cancelled".
const char* connectionStateName(ConnectionState::Kind kind);

struct ReceiveResult {
  // The bytes read; nothing when none came with this completion.
  std::optional<Bytes> content;
  // The peer has finished sending: no bytes follow these.
  bool isComplete = false;
  std::optional<NetError> error;
};

class Connection {
 public:
  using StateHandler = std::function<void(const ConnectionState&)>;
  using PathUpdateHandler = std::function<void(const Path&)>;
  using ReceiveCompletion = std::function<void(ReceiveResult)>;
  using SendCompletion = std::function<void(std::optional<NetError>)>;

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  virtual ~Connection() = default;

  // An outbound TCP (or TLS over TCP) connection to `endpoint`; nothing happens until start().
  static std::shared_ptr<Connection> make(Endpoint endpoint, Parameters parameters);

  // Replaces the handler (an empty function removes it). State changes after this call go to
  // the new handler.
  virtual void setStateHandler(StateHandler handler) = 0;
  virtual void setPathUpdateHandler(PathUpdateHandler handler) = 0;

  // Starts connecting (or, for an accepted connection, the TLS handshake) on `queue`; only the
  // first call counts. A queue without an event loop (a test's virtual queue) fails the
  // connection with EINVAL.
  virtual void start(std::shared_ptr<SerialQueue> queue) = 0;

  // Closes the connection (gracefully: TLS close_notify, then FIN).
  virtual void cancel() = 0;

  virtual ConnectionState state() const = 0;
  // The route in use; nothing before the connection is established.
  virtual std::optional<Path> currentPath() const = 0;
  // The remote endpoint this connection was made for (or accepted from).
  virtual Endpoint endpoint() const = 0;
  // What the TLS handshake established; nothing for plain TCP and before ready.
  virtual std::shared_ptr<const TlsMetadata> tlsMetadata() const = 0;

  // Completes once at least `minimumIncompleteLength` bytes are available (with at most
  // `maximumLength`), or when the peer has finished sending (with what is left, possibly
  // nothing, and isComplete), or on an error. Several receives complete in the order asked.
  // REQUIRES: 0 < maximumLength, minimumIncompleteLength <= maximumLength.
  virtual void receive(std::size_t minimumIncompleteLength, std::size_t maximumLength,
                       ReceiveCompletion completion) = 0;

  // Sends `content`; the completion runs once the bytes have been handed to the kernel, or
  // with the error. Sends complete in order.
  virtual void send(Bytes content, SendCompletion completion) = 0;
};

}  // namespace lq::net
