#include "platform/net/detail/InterfaceMonitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <vector>

#include "platform/asio/AsioQueue.h"

namespace lq::net::detail {

struct InterfaceMonitor::Watch {
  explicit Watch(asio::io_context& context, int fd) : descriptor(context, fd) {}
  asio::posix::stream_descriptor descriptor;
};

namespace {

std::uint64_t currentNamespaceId() {
  struct stat st {};
  if (::stat("/proc/thread-self/ns/net", &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_ino);
}

}  // namespace

std::shared_ptr<InterfaceMonitor> InterfaceMonitor::forCurrentNamespace() {
  // Never destroyed: queue threads may still start connections while the process exits, after
  // static destructors have run.
  static auto* mutex = new std::mutex;
  static auto* monitors = new std::map<std::uint64_t, std::weak_ptr<InterfaceMonitor>>;
  std::uint64_t id = currentNamespaceId();
  std::lock_guard lock(*mutex);
  if (auto existing = (*monitors)[id].lock()) return existing;

  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return nullptr;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return nullptr;
  }
  auto monitor = std::make_shared<InterfaceMonitor>(Private{}, fd);
  monitor->queue_->async([weak = std::weak_ptr<InterfaceMonitor>(monitor)] {
    if (auto self = weak.lock()) self->arm();
  });
  (*monitors)[id] = monitor;
  return monitor;
}

InterfaceMonitor::InterfaceMonitor(Private, int fd) : fd_(fd), queue_(makeSerialQueue("lq.net.rtnetlink")) {
  // The queue's thread is started by this thread and so shares its network namespace.
  watch_ = std::make_unique<Watch>(*ioContextOf(*queue_), fd_);
}

InterfaceMonitor::~InterfaceMonitor() {
  // The descriptor belongs to the queue's context: close it there, or here when this is
  // already the queue's thread. Its pending wait completes as aborted and holds no owner.
  auto watch = std::shared_ptr<Watch>(std::move(watch_));
  if (queue_->isCurrent()) {
    watch->descriptor.close();
  } else {
    queue_->sync([&] { watch->descriptor.close(); });
  }
}

InterfaceMonitor::Token InterfaceMonitor::subscribe(std::function<void()> onChange) {
  std::lock_guard lock(mutex_);
  Token token = next_++;
  subscribers_.emplace(token, std::move(onChange));
  return token;
}

void InterfaceMonitor::unsubscribe(Token token) {
  std::unique_lock lock(mutex_);
  subscribers_.erase(token);
  // On the monitor's thread the callback running, if any, is the caller: waiting for it would
  // never end.
  if (queue_->isCurrent()) return;
  callbackReturned_.wait(lock, [&] { return running_ != token; });
}

void InterfaceMonitor::arm() {
  if (!watch_ || !watch_->descriptor.is_open()) return;
  watch_->descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                [weak = weak_from_this()](const asio::error_code& ec) {
                                  if (ec) return;
                                  if (auto self = weak.lock()) {
                                    self->drainAndNotify();
                                    self->arm();
                                  }
                                });
}

void InterfaceMonitor::drainAndNotify() {
  std::vector<char> buffer(16384);
  bool any = false;
  for (;;) {
    ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n > 0) {
      any = true;
      continue;
    }
    // ENOBUFS: the kernel dropped messages; something changed all the same.
    if (n < 0 && errno == ENOBUFS) {
      any = true;
      continue;
    }
    break;
  }
  if (!any) return;
  generation_.fetch_add(1, std::memory_order_acq_rel);
  std::vector<Token> tokens;
  {
    std::lock_guard lock(mutex_);
    for (const auto& subscriber : subscribers_) tokens.push_back(subscriber.first);
  }
  // Each callback is taken out only when its turn comes, so one unsubscribed meanwhile (by an
  // earlier callback or another thread) is skipped; its copy is destroyed before a waiting
  // unsubscribe returns.
  for (Token token : tokens) {
    std::function<void()> callback;
    {
      std::lock_guard lock(mutex_);
      auto found = subscribers_.find(token);
      if (found == subscribers_.end()) continue;
      callback = found->second;
      running_ = token;
    }
    callback();
    callback = nullptr;
    {
      std::lock_guard lock(mutex_);
      running_ = 0;
    }
    callbackReturned_.notify_all();
  }
}

}  // namespace lq::net::detail
