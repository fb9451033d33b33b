// Connections over Asio TCP sockets, with TLS from TlsEngine. All socket work runs on the queue
// the connection was started on; the public operations post to it.

#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <cassert>
#include <deque>
#include <mutex>

#include "platform/asio/AsioQueue.h"
#include "platform/net/Connection.h"
#include "platform/net/detail/AcceptedConnection.h"
#include "platform/net/detail/DnsSdResolve.h"
#include "platform/net/detail/InterfaceMonitor.h"
#include "platform/net/detail/NetLog.h"
#include "platform/net/detail/QueueBound.h"
#include "platform/net/detail/SocketPath.h"
#include "platform/net/detail/TlsEngine.h"

namespace lq::net {

const char* connectionStateName(ConnectionState::Kind kind) {
  switch (kind) {
    case ConnectionState::Kind::setup: return "setup";
    case ConnectionState::Kind::preparing: return "preparing";
    case ConnectionState::Kind::ready: return "ready";
    case ConnectionState::Kind::waiting: return "waiting";
    case ConnectionState::Kind::failed: return "failed";
    case ConnectionState::Kind::cancelled: return "cancelled";
  }
  return "unknown";
}

namespace {

using Kind = ConnectionState::Kind;
using asio::ip::tcp;

constexpr std::size_t kReadChunk = 16384;
// Until the handshake is done the peer sends a few small flights: reading them in small chunks
// keeps the memory of connections that wait there (a flood of silent ones) small.
constexpr std::size_t kHandshakeReadChunk = 4096;

NetError errorOf(const asio::error_code& ec) { return NetError::posix(ec.value()); }

bool prohibits(const Parameters& parameters, const std::optional<Path>& path) {
  if (!path) return false;
  for (InterfaceType type : parameters.prohibitedInterfaceTypes)
    if (path->usesInterfaceType(type)) return true;
  return false;
}

class ConnectionCore : public detail::QueueBound<ConnectionCore> {
 public:
  enum class Origin { outbound, inbound };

  ConnectionCore(Endpoint endpoint, Parameters parameters, Origin origin, int acceptedFd)
      : endpoint_(std::move(endpoint)), parameters_(std::move(parameters)), origin_(origin), acceptedFd_(acceptedFd) {}

  ~ConnectionCore() {
    if (acceptedFd_ >= 0) ::close(acceptedFd_);
    if (monitor_) monitor_->unsubscribe(monitorToken_);
  }

  // --- any thread -------------------------------------------------------------------------

  void setStateHandler(Connection::StateHandler handler) {
    std::lock_guard lock(mutex_);
    stateHandler_ = std::move(handler);
  }
  void setPathUpdateHandler(Connection::PathUpdateHandler handler) {
    std::lock_guard lock(mutex_);
    pathHandler_ = std::move(handler);
  }
  ConnectionState state() const {
    std::lock_guard lock(mutex_);
    return state_;
  }
  std::optional<Path> currentPath() const {
    std::lock_guard lock(mutex_);
    return path_;
  }
  std::shared_ptr<const TlsMetadata> tlsMetadata() const {
    std::lock_guard lock(mutex_);
    return metadata_;
  }
  const Endpoint& endpoint() const { return endpoint_; }

  void receive(std::size_t minimum, std::size_t maximum, Connection::ReceiveCompletion completion) {
    submit(
        PendingReceive{std::max<std::size_t>(minimum, 1), maximum, std::move(completion)}, receives_,
        [](PendingReceive& r) {
          r.completion({std::nullopt, false, NetError::posix(ECANCELED)});
        },
        [](ConnectionCore& self, PendingReceive r) {
          self.receives_.push_back(std::move(r));
          self.serviceReceives();
        });
  }

  void send(Bytes content, Connection::SendCompletion completion) {
    submit(
        PendingSend{std::move(content), std::move(completion)}, sends_,
        [](PendingSend& s) { s.completion(NetError::posix(ECANCELED)); },
        [](ConnectionCore& self, PendingSend s) { self.sendOnQueue(std::move(s)); });
  }

 private:
  friend class detail::QueueBound<ConnectionCore>;

  bool cancelledLocked() const { return state_.kind == Kind::cancelled; }

  // Never started: there is no queue to report on, so everything completes here.
  void cancelBeforeStart(std::unique_lock<std::mutex> lock) {
    state_ = ConnectionState::cancelled();
    auto receives = std::move(receives_);
    auto sends = std::move(sends_);
    auto handler = std::move(stateHandler_);
    stateHandler_ = nullptr;
    pathHandler_ = nullptr;
    lock.unlock();
    for (auto& r : receives) r.completion({std::nullopt, false, NetError::posix(ECANCELED)});
    for (auto& s : sends) s.completion(NetError::posix(ECANCELED));
    if (handler) handler(ConnectionState::cancelled());
  }

  struct PendingReceive {
    std::size_t minimum;
    std::size_t maximum;
    Connection::ReceiveCompletion completion;
  };
  struct PendingSend {
    Bytes content;
    Connection::SendCompletion completion;
  };
  // One chunk of bytes for the socket; `completion` is the application send it carries.
  struct Outgoing {
    Bytes bytes;
    Connection::SendCompletion completion;
    bool control = false;  // TLS handshake or alert bytes
  };

  // Before start, `request` waits in `deferred` (or, once cancelled, fails here); afterwards
  // it goes to the queue.
  template <class Request, class Fail, class OnQueue>
  void submit(Request request, std::deque<Request>& deferred, Fail failNow, OnQueue onQueue) {
    std::unique_lock lock(mutex_);
    if (!queue_) {
      if (state_.kind != Kind::cancelled) {
        deferred.push_back(std::move(request));
        return;
      }
      lock.unlock();
      failNow(request);
      return;
    }
    auto queue = queue_;
    lock.unlock();
    queue->async([self = shared_from_this(), request = std::move(request), onQueue]() mutable {
      onQueue(*self, std::move(request));
    });
  }

  // --- queue ------------------------------------------------------------------------------

  bool isTerminal() const { return kind_ == Kind::failed || kind_ == Kind::cancelled; }

  void setState(ConnectionState next) {
    if (kind_ == Kind::cancelled) return;
    if (kind_ == next.kind && next.kind != Kind::waiting) return;
    kind_ = next.kind;
    Connection::StateHandler handler;
    {
      std::lock_guard lock(mutex_);
      state_ = next;
      handler = stateHandler_;
    }
    if (handler) handler(next);
    if (next.kind == Kind::cancelled) {
      std::lock_guard lock(mutex_);
      stateHandler_ = nullptr;
      pathHandler_ = nullptr;
    }
  }

  void startOnQueue() {
    if (kind_ == Kind::cancelled) return;
    asio::io_context* context = ioContextOf(*queue_);
    if (!context) {
      fail(NetError::posix(EINVAL));
      return;
    }
    socket_ = std::make_unique<tcp::socket>(*context);
    subscribeToInterfaceChanges();
    setState(ConnectionState::preparing());
    if (origin_ == Origin::inbound) {
      asio::error_code ec;
      sockaddr_storage local{};
      socklen_t len = sizeof local;
      ::getsockname(acceptedFd_, reinterpret_cast<sockaddr*>(&local), &len);
      socket_->assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), acceptedFd_, ec);
      if (ec) {
        fail(errorOf(ec));
        return;
      }
      acceptedFd_ = -1;
      established();
      return;
    }
    resolve();
  }

  void subscribeToInterfaceChanges() {
    monitor_ = detail::InterfaceMonitor::forCurrentNamespace();
    if (!monitor_) return;
    std::weak_ptr<SerialQueue> weakQueue = queue_;
    std::weak_ptr<ConnectionCore> weakSelf = weak_from_this();
    monitorToken_ = monitor_->subscribe([weakQueue, weakSelf] {
      if (auto queue = weakQueue.lock()) {
        queue->async([weakSelf] {
          if (auto self = weakSelf.lock()) self->interfacesChanged();
        });
      }
    });
  }

  void resolve() {
    candidates_.clear();
    nextCandidate_ = 0;
    if (const auto* hostPort = std::get_if<HostPort>(&endpoint_)) {
      asio::error_code ec;
      auto address = asio::ip::make_address(hostPort->host, ec);
      if (!ec) {
        if (address.is_v6() && hostPort->interfaceName) {
          auto v6 = address.to_v6();
          v6.scope_id(::if_nametoindex(hostPort->interfaceName->c_str()));
          address = v6;
        }
        candidates_.push_back(tcp::endpoint(address, hostPort->port));
        connectNext();
        return;
      }
      resolver_ = std::make_unique<tcp::resolver>(socket_->get_executor());
      resolver_->async_resolve(
          hostPort->host, std::to_string(hostPort->port),
          [weak = weak_from_this()](const asio::error_code& error, tcp::resolver::results_type results) {
            auto self = weak.lock();
            if (!self || self->isTerminal()) return;
            if (error) {
              self->waitFor(NetError::dns(error.value()));
              return;
            }
            for (const auto& entry : results) self->candidates_.push_back(entry.endpoint());
            self->connectNext();
          });
      return;
    }
    const auto& service = std::get<ServiceEndpoint>(endpoint_);
    resolution_ = detail::resolveService(
        service, queue_, [weak = weak_from_this()](std::vector<HostPort> addresses, std::optional<NetError> error) {
          auto self = weak.lock();
          if (!self || self->isTerminal()) return;
          self->resolution_.reset();
          if (error || addresses.empty()) {
            self->waitFor(error.value_or(NetError::posix(EHOSTUNREACH)));
            return;
          }
          for (const auto& hp : addresses) {
            asio::error_code ec;
            auto address = asio::ip::make_address(hp.host, ec);
            if (ec) continue;
            if (address.is_v6() && hp.interfaceName) {
              auto v6 = address.to_v6();
              v6.scope_id(::if_nametoindex(hp.interfaceName->c_str()));
              address = v6;
            }
            self->candidates_.push_back(tcp::endpoint(address, hp.port));
          }
          self->connectNext();
        });
  }

  // Connect failures leave the connection waiting; an interface change tries again.
  void waitFor(NetError error) {
    if (socket_) {
      asio::error_code ignored;
      socket_->close(ignored);
    }
    setState(ConnectionState::waiting(std::move(error)));
  }

  bool applySocketOptions(const tcp::endpoint& target, NetError& error) {
    asio::error_code ec;
    socket_->open(target.protocol(), ec);
    if (ec) {
      error = errorOf(ec);
      return false;
    }
    int fd = socket_->native_handle();
    if (parameters_.requiredInterface) {
      const std::string& name = parameters_.requiredInterface->name;
      if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(), static_cast<socklen_t>(name.size())) != 0) {
        error = NetError::posix(errno);
        return false;
      }
    }
    if (parameters_.requiredLocalEndpoint) {
      auto local = asio::ip::make_address(parameters_.requiredLocalEndpoint->host, ec);
      if (!ec) socket_->bind(tcp::endpoint(local, parameters_.requiredLocalEndpoint->port), ec);
      if (ec) {
        error = errorOf(ec);
        return false;
      }
    }
    if (parameters_.noDelay) socket_->set_option(tcp::no_delay(true), ec);
    return true;
  }

  void connectNext() {
    if (nextCandidate_ >= candidates_.size()) {
      waitFor(lastConnectError_.value_or(NetError::posix(EHOSTUNREACH)));
      return;
    }
    tcp::endpoint target = candidates_[nextCandidate_++];
    asio::error_code ignored;
    socket_->close(ignored);
    NetError error;
    if (!applySocketOptions(target, error)) {
      lastConnectError_ = error;
      connectNext();
      return;
    }
    socket_->async_connect(target, [weak = weak_from_this()](const asio::error_code& ec) {
      auto self = weak.lock();
      if (!self || self->isTerminal() || ec == asio::error::operation_aborted) return;
      if (ec) {
        self->lastConnectError_ = errorOf(ec);
        self->connectNext();
        return;
      }
      if (prohibits(self->parameters_, detail::pathOfSocket(self->socket_->native_handle()))) {
        self->lastConnectError_ = NetError::posix(ENETUNREACH);
        self->connectNext();
        return;
      }
      self->established();
    });
  }

  void established() {
    refreshPath(false);
    if (!parameters_.tls) {
      becomeReady();
      return;
    }
    handshaking_ = true;
    if (origin_ == Origin::inbound) {
      // The client speaks first: the session is made when its first bytes arrive, so a
      // connection that never sends any holds no TLS state.
      readSocket();
      return;
    }
    if (makeTls()) driveHandshake();
  }

  bool makeTls() {
    NetError error;
    auto role = origin_ == Origin::outbound ? detail::TlsEngine::Role::client : detail::TlsEngine::Role::server;
    tls_ = detail::TlsEngine::make(role, parameters_.tls, queue_, error);
    if (!tls_) fail(error);
    return tls_ != nullptr;
  }

  void driveHandshake() {
    auto step = tls_->handshake();
    flushTls();
    switch (step) {
      case detail::TlsEngine::Step::done: {
        handshaking_ = false;
        auto metadata = tls_->metadata();
        {
          std::lock_guard lock(mutex_);
          metadata_ = std::move(metadata);
        }
        becomeReady();
        // Application data may have arrived together with the last handshake bytes.
        readTls();
        return;
      }
      case detail::TlsEngine::Step::wantInput: readSocket(); return;
      case detail::TlsEngine::Step::failed: fail(tls_->error()); return;
    }
  }

  void becomeReady() {
    setState(ConnectionState::ready());
    if (kind_ != Kind::ready) return;
    auto pending = std::move(sends_);
    sends_.clear();
    for (auto& s : pending) sendOnQueue(std::move(s));
    serviceReceives();
  }

  void refreshPath(bool report) {
    if (!socket_ || !socket_->is_open()) return;
    auto path = detail::pathOfSocket(socket_->native_handle());
    Connection::PathUpdateHandler handler;
    {
      std::lock_guard lock(mutex_);
      if (path == path_) return;
      path_ = path;
      handler = pathHandler_;
    }
    if (report && handler && path) handler(*path);
  }

  void interfacesChanged() {
    if (kind_ == Kind::waiting) {
      setState(ConnectionState::preparing());
      resolve();
      return;
    }
    if (kind_ == Kind::ready || (kind_ == Kind::preparing && handshaking_)) refreshPath(true);
  }

  // --- sending ---

  void sendOnQueue(PendingSend request) {
    if (isTerminal()) {
      request.completion(terminalError());
      return;
    }
    if (kind_ != Kind::ready) {
      sends_.push_back(std::move(request));
      return;
    }
    if (tls_) {
      if (!tls_->write(request.content)) {
        NetError error = tls_->error();
        request.completion(error);
        fail(error);
        return;
      }
      enqueueWrite(tls_->takeOutput(), std::move(request.completion));
    } else {
      enqueueWrite(std::move(request.content), std::move(request.completion));
    }
  }

  void flushTls() {
    if (!tls_) return;
    Bytes out = tls_->takeOutput();
    if (!out.empty()) enqueueWrite(std::move(out), nullptr, true);
  }

  void enqueueWrite(Bytes bytes, Connection::SendCompletion completion, bool control = false) {
    outgoing_.push_back(std::make_shared<Outgoing>(Outgoing{std::move(bytes), std::move(completion), control}));
    pumpWrites();
  }

  void pumpWrites() {
    if (writeInFlight_ || outgoing_.empty() || !socket_ || !socket_->is_open()) return;
    auto item = outgoing_.front();
    if (item->bytes.empty()) {
      outgoing_.pop_front();
      if (auto done = std::exchange(item->completion, nullptr)) done(std::nullopt);
      pumpWrites();
      return;
    }
    writeInFlight_ = true;
    asio::async_write(*socket_, asio::buffer(item->bytes),
                      [weak = weak_from_this(), item](const asio::error_code& ec, std::size_t) {
                        auto self = weak.lock();
                        if (!self) return;
                        self->writeInFlight_ = false;
                        if (!self->outgoing_.empty() && self->outgoing_.front() == item) self->outgoing_.pop_front();
                        auto done = std::exchange(item->completion, nullptr);
                        if (ec) {
                          NetError error = ec == asio::error::operation_aborted ? self->terminalError() : errorOf(ec);
                          if (done) done(error);
                          self->fail(error);
                          self->closeSocket();
                          return;
                        }
                        if (done) done(std::nullopt);
                        if (self->closeWhenDrained_ && self->outgoing_.empty()) {
                          self->closeSocket();
                          return;
                        }
                        self->pumpWrites();
                      });
  }

  // --- receiving ---

  void serviceReceives() {
    while (!receives_.empty()) {
      PendingReceive& front = receives_.front();
      if (kind_ == Kind::cancelled) {
        completeFront({std::nullopt, false, NetError::posix(ECANCELED)});
        continue;
      }
      if (front.maximum == 0) {
        completeFront({std::nullopt, false, NetError::posix(EINVAL)});
        continue;
      }
      std::size_t available = inbound_.size();
      if (available >= front.minimum || (available > 0 && (peerFinished_ || readError_))) {
        std::size_t take = std::min(available, front.maximum);
        Bytes content(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(take));
        inbound_.erase(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(take));
        bool complete = peerFinished_ && inbound_.empty();
        completeFront({std::move(content), complete, std::nullopt});
        continue;
      }
      if (peerFinished_) {
        completeFront({std::nullopt, true, std::nullopt});
        continue;
      }
      if (readError_) {
        completeFront({std::nullopt, false, readError_});
        continue;
      }
      if (kind_ == Kind::failed) {
        completeFront({std::nullopt, false, terminalError()});
        continue;
      }
      break;
    }
    if (!receives_.empty() && kind_ == Kind::ready) readSocket();
  }

  void completeFront(ReceiveResult result) {
    auto completion = std::move(receives_.front().completion);
    receives_.pop_front();
    completion(std::move(result));
  }

  void readSocket() {
    if (readInFlight_ || !socket_ || !socket_->is_open() || peerFinished_ || readError_) return;
    readInFlight_ = true;
    readBuffer_.resize(handshaking_ ? kHandshakeReadChunk : kReadChunk);
    socket_->async_read_some(asio::buffer(readBuffer_),
                             [weak = weak_from_this()](const asio::error_code& ec, std::size_t n) {
                               auto self = weak.lock();
                               if (!self) return;
                               self->readInFlight_ = false;
                               if (self->isTerminal()) return;
                               if (ec == asio::error::eof) {
                                 self->peerClosed();
                               } else if (ec) {
                                 self->readFailed(errorOf(ec));
                               } else {
                                 self->bytesArrived(n);
                               }
                             });
  }

  void bytesArrived(std::size_t n) {
    ByteView chunk(readBuffer_.data(), n);
    if (!parameters_.tls) {
      inbound_.insert(inbound_.end(), chunk.begin(), chunk.end());
      serviceReceives();
      return;
    }
    if (!tls_ && !makeTls()) return;
    tls_->feed(chunk);
    if (handshaking_) {
      driveHandshake();
      return;
    }
    readTls();
  }

  void readTls() {
    auto status = tls_->read(inbound_);
    flushTls();
    if (status == detail::TlsEngine::ReadStatus::closed) {
      peerFinished_ = true;
    } else if (status == detail::TlsEngine::ReadStatus::failed) {
      readFailed(tls_->error());
      return;
    }
    serviceReceives();
  }

  void peerClosed() {
    if (handshaking_) {
      fail(NetError::posix(ECONNRESET));
      return;
    }
    peerFinished_ = true;
    serviceReceives();
  }

  void readFailed(NetError error) {
    if (handshaking_) {
      fail(error);
      return;
    }
    readError_ = error;
    serviceReceives();
    fail(error);
  }

  // --- ending ---

  NetError terminalError() const {
    if (kind_ == Kind::failed && failure_) return *failure_;
    return NetError::posix(ECANCELED);
  }

  void fail(NetError error) {
    if (isTerminal()) return;
    failure_ = error;
    if (!readError_) readError_ = error;
    if (monitor_) monitor_->unsubscribe(monitorToken_);
    if (resolver_) resolver_->cancel();
    resolution_.reset();
    setState(ConnectionState::failed(error));
    // Pending application sends fail; TLS bytes already queued for the socket (an alert)
    // still go out before the socket closes.
    for (auto& s : std::exchange(sends_, {})) s.completion(error);
    std::deque<std::shared_ptr<Outgoing>> keep;
    for (std::size_t i = 0; i < outgoing_.size(); ++i) {
      auto& item = outgoing_[i];
      bool inFlight = i == 0 && writeInFlight_;
      if (auto done = std::exchange(item->completion, nullptr)) done(error);
      if (inFlight || item->control) keep.push_back(item);
    }
    outgoing_ = std::move(keep);
    serviceReceives();
    if (writeInFlight_ || !outgoing_.empty()) {
      closeWhenDrained_ = true;
      pumpWrites();
    } else {
      closeSocket();
    }
  }

  void cancelOnQueue() {
    if (kind_ == Kind::cancelled) return;
    if (monitor_) monitor_->unsubscribe(monitorToken_);
    if (resolver_) resolver_->cancel();
    resolution_.reset();
    // Best effort close_notify when nothing else is being written.
    if (tls_ && !handshaking_ && kind_ == Kind::ready && socket_ && socket_->is_open() && !writeInFlight_) {
      tls_->shutdown();
      Bytes notify = tls_->takeOutput();
      if (!notify.empty()) {
        ssize_t sent = ::send(socket_->native_handle(), notify.data(), notify.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)sent;
      }
    }
    closeSocket();
    setState(ConnectionState::cancelled());
    // kind_ is cancelled now: every completion reports ECANCELED.
    for (auto& s : std::exchange(sends_, {})) s.completion(NetError::posix(ECANCELED));
    for (auto& item : std::exchange(outgoing_, {}))
      if (auto done = std::exchange(item->completion, nullptr)) done(NetError::posix(ECANCELED));
    serviceReceives();
  }

  void closeSocket() {
    closeWhenDrained_ = false;
    if (!socket_ || !socket_->is_open()) return;
    asio::error_code ignored;
    socket_->shutdown(tcp::socket::shutdown_both, ignored);
    socket_->close(ignored);
  }

  // Immutable.
  const Endpoint endpoint_;
  const Parameters parameters_;
  const Origin origin_;

  // Guarded by mutex_ (read from any thread).
  ConnectionState state_;
  std::optional<Path> path_;
  std::shared_ptr<const TlsMetadata> metadata_;
  Connection::StateHandler stateHandler_;
  Connection::PathUpdateHandler pathHandler_;
  // Guarded by mutex_ until start, then confined to the queue.
  std::deque<PendingReceive> receives_;
  std::deque<PendingSend> sends_;

  // Confined to the queue.
  int acceptedFd_;
  Kind kind_ = Kind::setup;
  std::unique_ptr<tcp::socket> socket_;
  std::unique_ptr<tcp::resolver> resolver_;
  std::shared_ptr<void> resolution_;
  std::vector<tcp::endpoint> candidates_;
  std::size_t nextCandidate_ = 0;
  std::optional<NetError> lastConnectError_;
  std::unique_ptr<detail::TlsEngine> tls_;
  bool handshaking_ = false;
  Bytes readBuffer_;
  Bytes inbound_;
  bool readInFlight_ = false;
  bool peerFinished_ = false;
  std::optional<NetError> readError_;
  std::optional<NetError> failure_;
  std::deque<std::shared_ptr<Outgoing>> outgoing_;
  bool writeInFlight_ = false;
  bool closeWhenDrained_ = false;
  std::shared_ptr<detail::InterfaceMonitor> monitor_;
  detail::InterfaceMonitor::Token monitorToken_ = 0;
};

class TcpConnection final : public Connection {
 public:
  explicit TcpConnection(std::shared_ptr<ConnectionCore> core) : core_(std::move(core)) {}
  ~TcpConnection() override { core_->cancel(); }

  void setStateHandler(StateHandler handler) override { core_->setStateHandler(std::move(handler)); }
  void setPathUpdateHandler(PathUpdateHandler handler) override { core_->setPathUpdateHandler(std::move(handler)); }
  void start(std::shared_ptr<SerialQueue> queue) override { core_->start(std::move(queue)); }
  void cancel() override { core_->cancel(); }
  ConnectionState state() const override { return core_->state(); }
  std::optional<Path> currentPath() const override { return core_->currentPath(); }
  Endpoint endpoint() const override { return core_->endpoint(); }
  std::shared_ptr<const TlsMetadata> tlsMetadata() const override { return core_->tlsMetadata(); }
  void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) override {
    core_->receive(minimum, maximum, std::move(completion));
  }
  void send(Bytes content, SendCompletion completion) override {
    core_->send(std::move(content), std::move(completion));
  }

 private:
  std::shared_ptr<ConnectionCore> core_;
};

}  // namespace

std::shared_ptr<Connection> Connection::make(Endpoint endpoint, Parameters parameters) {
  return std::make_shared<TcpConnection>(std::make_shared<ConnectionCore>(std::move(endpoint), std::move(parameters),
                                                                          ConnectionCore::Origin::outbound, -1));
}

namespace detail {

std::shared_ptr<Connection> makeAcceptedConnection(int fd, Endpoint remote, Parameters parameters) {
  return std::make_shared<TcpConnection>(
      std::make_shared<ConnectionCore>(std::move(remote), std::move(parameters), ConnectionCore::Origin::inbound, fd));
}

}  // namespace detail
}  // namespace lq::net
