// Listeners over a listening socket made at once (so the port is known) and accepted on the
// queue given to start().

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/posix/stream_descriptor.hpp>
#include <cassert>
#include <chrono>
#include <mutex>

#include "platform/asio/AsioQueue.h"
#include "platform/net/Listener.h"
#include "platform/net/detail/AcceptedConnection.h"
#include "platform/net/detail/NetLog.h"
#include "platform/net/detail/QueueBound.h"
#include "platform/net/detail/SocketPath.h"

namespace lq::net {
namespace {

using Kind = ListenerState::Kind;

// Connections accepted in one go before other work on the queue gets its turn.
constexpr int kAcceptsPerTurn = 32;
// Back-off of accept after running out of descriptors or memory.
constexpr std::chrono::microseconds kFirstRetryDelay = std::chrono::milliseconds(50);
constexpr std::chrono::microseconds kLastRetryDelay = std::chrono::seconds(1);

// Binds and listens; returns the descriptor or the error.
std::variant<int, NetError> openListeningSocket(const ListenerConfiguration& configuration) {
  const Parameters& parameters = configuration.parameters;
  sockaddr_storage address{};
  socklen_t length = 0;
  int family = AF_INET6;
  std::uint16_t port = configuration.port;
  if (parameters.requiredLocalEndpoint) {
    const HostPort& local = *parameters.requiredLocalEndpoint;
    if (port == 0) port = local.port;
    auto* a4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (::inet_pton(AF_INET, local.host.c_str(), &a4->sin_addr) == 1) {
      family = AF_INET;
      a4->sin_family = AF_INET;
      a4->sin_port = htons(port);
      length = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, local.host.c_str(), &a6->sin6_addr) == 1) {
      a6->sin6_family = AF_INET6;
      a6->sin6_port = htons(port);
      length = sizeof(sockaddr_in6);
    } else {
      return NetError::posix(EINVAL);
    }
  }
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 && family == AF_INET6 && !parameters.requiredLocalEndpoint) {
    family = AF_INET;  // no IPv6 in this namespace
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  }
  if (fd < 0) return NetError::posix(errno);
  auto fail = [fd](int error) -> std::variant<int, NetError> {
    ::close(fd);
    return NetError::posix(error);
  };
  int on = 1, off = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (family == AF_INET6 && !parameters.requiredLocalEndpoint)
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  if (parameters.requiredInterface) {
    const std::string& name = parameters.requiredInterface->name;
    if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(), static_cast<socklen_t>(name.size())) != 0)
      return fail(errno);
  }
  if (!parameters.requiredLocalEndpoint) {
    if (family == AF_INET6) {
      auto* a6 = reinterpret_cast<sockaddr_in6*>(&address);
      a6->sin6_family = AF_INET6;
      a6->sin6_addr = in6addr_any;
      a6->sin6_port = htons(port);
      length = sizeof(sockaddr_in6);
    } else {
      auto* a4 = reinterpret_cast<sockaddr_in*>(&address);
      a4->sin_family = AF_INET;
      a4->sin_addr.s_addr = htonl(INADDR_ANY);
      a4->sin_port = htons(port);
      length = sizeof(sockaddr_in);
    }
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) return fail(errno);
  if (::listen(fd, SOMAXCONN) != 0) return fail(errno);
  return fd;
}

std::uint16_t boundPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  auto hp = detail::hostPortOf(address);
  return hp ? hp->port : 0;
}

class ListenerCore : public detail::QueueBound<ListenerCore> {
 public:
  ListenerCore(ListenerConfiguration configuration, int fd)
      : configuration_(std::move(configuration)), fd_(fd), port_(boundPort(fd)) {}

  ~ListenerCore() {
    if (fd_ >= 0) ::close(fd_);
  }

  void setStateHandler(Listener::StateHandler handler) {
    std::lock_guard lock(mutex_);
    stateHandler_ = std::move(handler);
  }
  void setNewConnectionHandler(Listener::NewConnectionHandler handler) {
    std::lock_guard lock(mutex_);
    connectionHandler_ = std::move(handler);
  }
  ListenerState state() const {
    std::lock_guard lock(mutex_);
    return state_;
  }
  std::optional<std::uint16_t> port() const {
    std::lock_guard lock(mutex_);
    if (state_.kind == Kind::cancelled) return std::nullopt;
    return port_;
  }

 private:
  friend class detail::QueueBound<ListenerCore>;

  bool cancelledLocked() const { return state_.kind == Kind::cancelled; }

  void cancelBeforeStart(std::unique_lock<std::mutex> lock) {
    state_ = ListenerState::cancelled();
    auto handler = std::exchange(stateHandler_, nullptr);
    connectionHandler_ = nullptr;
    int fd = std::exchange(fd_, -1);
    lock.unlock();
    if (fd >= 0) ::close(fd);
    if (handler) handler(ListenerState::cancelled());
  }

  void setState(ListenerState next) {
    if (kind_ == Kind::cancelled || kind_ == next.kind) return;
    kind_ = next.kind;
    Listener::StateHandler handler;
    {
      std::lock_guard lock(mutex_);
      state_ = next;
      handler = stateHandler_;
      if (next.kind == Kind::cancelled) {
        stateHandler_ = nullptr;
        connectionHandler_ = nullptr;
      }
    }
    if (handler) handler(next);
  }

  void startOnQueue() {
    if (kind_ == Kind::cancelled) return;
    asio::io_context* context = ioContextOf(*queue_);
    if (!context) {
      setState(ListenerState::failed(NetError::posix(EINVAL)));
      return;
    }
    watch_ = std::make_unique<asio::posix::stream_descriptor>(*context, fd_);
    fd_ = -1;  // owned by watch_ now
    // One line per listener with its port (ports are chosen by the system), so a person or a
    // tool can tell the input listener from the pairing listener without a DNS-SD browser.
    const auto* service = configuration_.service ? &*configuration_.service : nullptr;
    detail::netLogger().notice("listener ready type=%{public}s name=%{public}s port=%u",
                               {service ? service->type : std::string("none"),
                                service && !service->name.empty() ? service->name : std::string("default"),
                                unsigned{port_}});
    setState(ListenerState::ready());
    if (configuration_.service && configuration_.advertiser) {
      // The advertiser carries the daemon's absence and restarts itself; what it reports as
      // failed can never be advertised, and a listener nobody can find has failed.
      registration_ = configuration_.advertiser->advertise(
          *configuration_.service, port_, queue_, [weak = weak_from_this()](const AdvertisementEvent& event) {
            auto self = weak.lock();
            if (!self || event.kind != AdvertisementEvent::Kind::failed) return;
            self->advertisingFailed(event.error.value_or(NetError::posix(EINVAL)));
          });
    }
    awaitConnection();
  }

  void advertisingFailed(NetError error) {
    if (kind_ != Kind::ready) return;
    registration_.reset();
    setState(ListenerState::failed(std::move(error)));
  }

  void awaitConnection() {
    if (!watch_ || !watch_->is_open()) return;
    watch_->async_wait(asio::posix::stream_descriptor::wait_read,
                       [weak = weak_from_this()](const asio::error_code& ec) {
                         auto self = weak.lock();
                         if (!self || ec || self->kind_ != Kind::ready) return;
                         self->acceptReady();
                       });
  }

  void acceptReady() {
    for (int accepted = 0;; ++accepted) {
      if (accepted == kAcceptsPerTurn) {
        // A flood must not hold the queue: what else waits on it (handshakes, admission)
        // runs before the next batch. Posting keeps the backlog draining without waiting for
        // another readiness edge.
        queue_->async([weak = weak_from_this()] {
          if (auto self = weak.lock(); self && self->kind_ == Kind::ready) self->acceptReady();
        });
        return;
      }
      sockaddr_storage remote{};
      socklen_t length = sizeof remote;
      int fd = ::accept4(watch_->native_handle(), reinterpret_cast<sockaddr*>(&remote), &length,
                         SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) break;
        if (error == ECONNABORTED || error == EINTR || error == EPROTO) continue;
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
          backOff(error);
          return;
        }
        registration_.reset();
        setState(ListenerState::failed(NetError::posix(error)));
        return;
      }
      if (failedAccepts_ > 0) {
        detail::netLogger().notice("listener accepting again after %d failed attempts", {failedAccepts_});
        failedAccepts_ = 0;
        retryDelay_ = kFirstRetryDelay;
      }
      handOn(fd, remote);
      if (kind_ != Kind::ready) return;
    }
    awaitConnection();
  }

  // Out of descriptors or memory: the connection stays in the kernel's queue and accepting is
  // tried again after a delay that doubles up to a second, so neither the queue nor the log is
  // flooded; one line when it starts, one when accepting works again.
  void backOff(int error) {
    if (failedAccepts_++ == 0)
      detail::netLogger().error("listener accept failed error=%{public}s; retrying with back-off",
                                {NetError::posix(error).description()});
    queue_->asyncAfter(retryDelay_, [weak = weak_from_this()] {
      if (auto self = weak.lock(); self && self->kind_ == Kind::ready) self->acceptReady();
    });
    retryDelay_ = std::min(retryDelay_ * 2, kLastRetryDelay);
  }

  void handOn(int fd, const sockaddr_storage& remote) {
    auto path = detail::pathOfSocket(fd);
    for (InterfaceType type : configuration_.parameters.prohibitedInterfaceTypes) {
      if (path && path->usesInterfaceType(type)) {
        ::close(fd);
        return;
      }
    }
    Endpoint endpoint = detail::hostPortOf(remote).value_or(HostPort{});
    if (path && path->remoteEndpoint) endpoint = *path->remoteEndpoint;
    auto connection = detail::makeAcceptedConnection(fd, std::move(endpoint), configuration_.parameters);
    Listener::NewConnectionHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = connectionHandler_;
    }
    if (handler)
      handler(std::move(connection));
    else
      connection->cancel();
  }

  void cancelOnQueue() {
    if (kind_ == Kind::cancelled) return;
    registration_.reset();
    if (watch_) {
      asio::error_code ignored;
      watch_->close(ignored);
    }
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    setState(ListenerState::cancelled());
  }

  const ListenerConfiguration configuration_;

  // Guarded by mutex_.
  ListenerState state_;
  Listener::StateHandler stateHandler_;
  Listener::NewConnectionHandler connectionHandler_;
  int fd_;  // until start (guarded by mutex_ for cancel before start)
  const std::uint16_t port_;

  // Confined to the queue.
  Kind kind_ = Kind::setup;
  int failedAccepts_ = 0;
  std::chrono::microseconds retryDelay_ = kFirstRetryDelay;
  std::unique_ptr<asio::posix::stream_descriptor> watch_;
  std::unique_ptr<ServiceRegistration> registration_;
};

class TcpListener final : public Listener {
 public:
  explicit TcpListener(std::shared_ptr<ListenerCore> core) : core_(std::move(core)) {}
  ~TcpListener() override { core_->cancel(); }

  void setStateHandler(StateHandler handler) override { core_->setStateHandler(std::move(handler)); }
  void setNewConnectionHandler(NewConnectionHandler handler) override {
    core_->setNewConnectionHandler(std::move(handler));
  }
  void start(std::shared_ptr<SerialQueue> queue) override { core_->start(std::move(queue)); }
  void cancel() override { core_->cancel(); }
  ListenerState state() const override { return core_->state(); }
  std::optional<std::uint16_t> port() const override { return core_->port(); }

 private:
  std::shared_ptr<ListenerCore> core_;
};

}  // namespace

ListenerOrError Listener::make(ListenerConfiguration configuration) {
  auto opened = openListeningSocket(configuration);
  if (auto* error = std::get_if<NetError>(&opened)) return *error;
  int fd = std::get<int>(opened);
  return std::shared_ptr<Listener>(
      std::make_shared<TcpListener>(std::make_shared<ListenerCore>(std::move(configuration), fd)));
}

}  // namespace lq::net
