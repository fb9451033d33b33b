#pragma once
// The main queue: work that must run on the main thread (menus, windows, the settings
// coordinator). Other threads reach it with async, or wait for it with sync.

#include <memory>

#include "platform/SerialQueue.h"

namespace asio {
class io_context;
}

namespace lq {

class MainQueue : public SerialQueue {
 public:
  // The process's main queue, installed at launch (or by a test). When nothing was installed,
  // a plain loop bound to the first caller's thread is made.
  static std::shared_ptr<MainQueue> shared();
  static void install(std::shared_ptr<MainQueue> queue);
};

// The main loop where no toolkit runs: work runs on the thread that made the queue, inside
// run(). sync from the main thread runs inline; from elsewhere it waits for run() to reach the
// work, and is released with false once stop() is called.
class PlainMainQueue final : public MainQueue {
 public:
  PlainMainQueue();
  ~PlainMainQueue() override;

  // Runs queued work until stop(). REQUIRES: the thread that made the queue.
  void run();
  // Makes run() return after the work in progress; pending and later work is dropped.
  void stop();

  const std::string& label() const override;
  void async(Work work) override;
  bool sync(const Work& work) override;
  std::shared_ptr<WorkItem> asyncAfter(Delay delay, Work work) override;
  bool isCurrent() const override;

 private:
  friend asio::io_context* ioContextOf(SerialQueue& queue);
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace lq
