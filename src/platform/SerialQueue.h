#pragma once
// Serial work queues: the helper's one threading model. An object confined to a queue is
// only touched by work running on it (assert isCurrent() at each entry point).

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace lq {

// A handle on work scheduled with asyncAfter. Cancelling is thread-safe; cancelled work never
// starts (work already running finishes).
class WorkItem {
 public:
  void cancel() { cancelled_.store(true, std::memory_order_release); }
  bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> cancelled_{false};
};

class SerialQueue {
 public:
  using Work = std::function<void()>;
  using Delay = std::chrono::microseconds;

  SerialQueue() = default;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;
  virtual ~SerialQueue() = default;

  virtual const std::string& label() const = 0;

  // Runs `work` after everything queued before it. Safe from any thread.
  virtual void async(Work work) = 0;

  // Runs `work` and returns once it has run: inline when already on this queue, otherwise
  // after the work queued before it. Returns false, without running it, when the queue stops
  // first (its waiters are released rather than left hanging).
  // REQUIRES: the caller is not on a queue that this queue's pending work waits for.
  virtual bool sync(const Work& work) = 0;

  // Runs `work` on this queue once `delay` has passed, unless the returned item is cancelled
  // first. Equal due times run in the order they were scheduled. Safe from any thread.
  virtual std::shared_ptr<WorkItem> asyncAfter(Delay delay, Work work) = 0;

  // True while the calling thread runs work of this queue.
  virtual bool isCurrent() const = 0;
};

// Repeats `work` every `interval` on `queue` until the returned item is cancelled. The first
// run is one interval from now.
std::shared_ptr<WorkItem> repeatEvery(const std::shared_ptr<SerialQueue>& queue, SerialQueue::Delay interval,
                                      std::function<void()> work);

// A real queue: one thread with its own event loop. Work still pending when the last owner
// lets go of the queue is dropped, so owners cancel or finish their work first. The thread is
// joined when the last owner lets go (once it has ended, when that happens on the thread
// itself). When the process exits, work running on a queue finishes before the libraries' exit
// handlers run, and no work starts afterwards.
std::shared_ptr<SerialQueue> makeSerialQueue(std::string label);

// The process's shared utility queue (for delayed samples and other background work).
std::shared_ptr<SerialQueue> utilityQueue();

}  // namespace lq
