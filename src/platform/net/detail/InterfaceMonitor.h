#pragma once
// Link and address changes from rtnetlink, one monitor per network namespace. Implementation
// detail of lq_net: connections use it to refresh their paths.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/SerialQueue.h"

namespace lq::net::detail {

class InterfaceMonitor : public std::enable_shared_from_this<InterfaceMonitor> {
 public:
  using Token = std::uint64_t;

  // The monitor of the calling thread's network namespace, made on first use; nothing when
  // the kernel refuses the netlink socket.
  static std::shared_ptr<InterfaceMonitor> forCurrentNamespace();

  ~InterfaceMonitor();

  // `onChange` runs on the monitor's own thread after each batch of link or address changes,
  // outside the monitor's lock; it should only post work elsewhere. Safe from any thread.
  Token subscribe(std::function<void()> onChange);
  // Once this returns, the token's callback is not running and never runs again, so it may
  // refer to what its subscriber is about to destroy: a call made while the callback runs
  // waits for it to return. Called from within a callback (the monitor's thread), it does not
  // wait. Safe from any thread.
  void unsubscribe(Token token);

  // Counts the batches of changes seen so far; it moves before the subscribers are told, so
  // what they read afterwards is never older than the change. Any thread.
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  struct Private {};

 public:
  InterfaceMonitor(Private, int fd);

 private:
  void arm();
  void drainAndNotify();

  int fd_;
  std::shared_ptr<SerialQueue> queue_;
  struct Watch;
  std::unique_ptr<Watch> watch_;
  std::atomic<std::uint64_t> generation_{0};
  std::mutex mutex_;
  std::condition_variable callbackReturned_;
  Token next_ = 1;
  Token running_ = 0;  // the subscriber whose callback runs now; 0 for none
  std::map<Token, std::function<void()>> subscribers_;
};

}  // namespace lq::net::detail
