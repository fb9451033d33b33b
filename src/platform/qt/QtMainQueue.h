#pragma once
// The main queue on the Qt event loop. Work posted from any thread runs on the main thread,
// also while a modal alert or dialog runs its own loop. Install it (MainQueue::install) right
// after the application is made, before anything captures the main queue.
//
// - async: any thread; runs in posting order.
// - sync: inline on the main thread; from elsewhere it waits for the loop to reach the work,
//   and is released with false, without running it, once the loop has stopped (the
//   application ended its event loop, or stop() was called).
// - asyncAfter: any thread; cancellable; equal due times run in scheduling order. One
//   single-shot timer is armed for the earliest due work; nothing polls.
// After the loop stopped, new and pending work is dropped.

#include <memory>

#include "platform/MainQueue.h"

namespace lq::qt {

class QtMainQueue final : public MainQueue {
 public:
  // REQUIRES: the Qt application exists; called on its (the main) thread.
  static std::shared_ptr<QtMainQueue> make();
  ~QtMainQueue() override;

  // Drops pending work and releases every waiter with false; the application's end of its
  // event loop does the same. Main thread.
  void stop();

  const std::string& label() const override;
  void async(Work work) override;
  bool sync(const Work& work) override;
  std::shared_ptr<WorkItem> asyncAfter(Delay delay, Work work) override;
  bool isCurrent() const override;

  struct State;

 private:
  explicit QtMainQueue(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace lq::qt
