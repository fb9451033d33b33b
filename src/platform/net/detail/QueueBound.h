#pragma once
// The start-once, cancel-anywhere shape shared by connections and listeners: start() binds the
// object to a queue once and runs Derived::startOnQueue() there; cancel() runs
// Derived::cancelOnQueue() there, or, before any start, Derived::cancelBeforeStart() on the
// caller's thread (there is no queue to report on yet). Implementation detail of lq_net.
//
// Derived provides, all with `mutex_` held where noted:
//   bool cancelledLocked() const;                         // lock held
//   void cancelBeforeStart(std::unique_lock<std::mutex>); // lock held on entry, may release
//   void startOnQueue();  void cancelOnQueue();           // on the queue

#include <cassert>
#include <memory>
#include <mutex>

#include "platform/SerialQueue.h"

namespace lq::net::detail {

template <class Derived>
class QueueBound : public std::enable_shared_from_this<Derived> {
 public:
  void start(std::shared_ptr<SerialQueue> queue) {
    assert(queue);
    {
      std::lock_guard lock(mutex_);
      if (queue_ || self().cancelledLocked()) return;
      queue_ = queue;
    }
    queue->async([s = this->shared_from_this()] { s->startOnQueue(); });
  }

  void cancel() {
    std::unique_lock lock(mutex_);
    if (self().cancelledLocked()) return;
    if (!queue_) {
      self().cancelBeforeStart(std::move(lock));
      return;
    }
    auto queue = queue_;
    lock.unlock();
    queue->async([s = this->shared_from_this()] { s->cancelOnQueue(); });
  }

 protected:
  mutable std::mutex mutex_;
  // Set once by start(); guarded by mutex_.
  std::shared_ptr<SerialQueue> queue_;

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
  const Derived& self() const { return static_cast<const Derived&>(*this); }
};

}  // namespace lq::net::detail
