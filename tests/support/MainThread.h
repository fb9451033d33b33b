#pragma once
// A main queue run by a thread of its own, for end-to-end tests and benchmarks that need the
// main thread's waits (MainQueue::sync) to be answered while the test's thread drives.

#include <future>
#include <memory>
#include <thread>

#include "platform/MainQueue.h"

namespace lq::testing {

class MainThread {
 public:
  MainThread() {
    std::promise<std::shared_ptr<PlainMainQueue>> made;
    auto future = made.get_future();
    thread_ = std::thread([&made] {
      auto queue = std::make_shared<PlainMainQueue>();
      made.set_value(queue);
      queue->run();
    });
    queue_ = future.get();
  }
  ~MainThread() {
    queue_->stop();
    thread_.join();
  }
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;

  const std::shared_ptr<PlainMainQueue>& queue() const { return queue_; }

 private:
  std::thread thread_;
  std::shared_ptr<PlainMainQueue> queue_;
};

}  // namespace lq::testing
