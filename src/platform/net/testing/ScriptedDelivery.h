#pragma once
// What the scripted doubles share: they report on the queue they were started on (a virtual
// queue in tests), or inline before start.

#include <functional>
#include <memory>
#include <mutex>

#include "platform/SerialQueue.h"

namespace lq::net::testing {

class ScriptedDelivery {
 public:
  bool isStarted() const {
    std::lock_guard lock(mutex_);
    return queue_ != nullptr;
  }

 protected:
  // The first queue counts.
  void bind(std::shared_ptr<SerialQueue> queue) {
    std::lock_guard lock(mutex_);
    if (!queue_) queue_ = std::move(queue);
  }

  void post(std::function<void()> work) {
    std::shared_ptr<SerialQueue> queue;
    {
      std::lock_guard lock(mutex_);
      queue = queue_;
    }
    if (queue)
      queue->async(std::move(work));
    else
      work();
  }

  mutable std::mutex mutex_;

 private:
  std::shared_ptr<SerialQueue> queue_;  // guarded by mutex_
};

}  // namespace lq::net::testing
