#pragma once
// Parts that the real queues share (the Asio queues and the main queues, plain and Qt): the
// waiter of a sync from another thread, and the list of delayed work kept in (due time,
// scheduling order). Only for implementations of SerialQueue.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/SerialQueue.h"

namespace lq::detail {

// Released exactly once: when the work ran, or when the queue stopped before it did.
struct SyncWaiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool ran = false;

  void finish(bool didRun) {
    std::lock_guard lock(mutex);
    if (done) return;
    done = true;
    ran = didRun;
    cv.notify_all();
  }
  // Blocks until finished; whether the work ran.
  bool wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return done; });
    return ran;
  }
};

// Not thread-safe: the owner guards it with its own mutex.
class DelayedWorkList {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Entry {
    std::shared_ptr<WorkItem> item;
    SerialQueue::Work work;
  };

  void add(TimePoint due, std::shared_ptr<WorkItem> item, SerialQueue::Work work) {
    entries_.emplace(Key{due, nextSequence_++}, Entry{std::move(item), std::move(work)});
  }
  // Removes and returns the earliest entry when it is due at `now`; otherwise nothing, with
  // `next` set to the earliest due time (nothing when the list is empty).
  std::optional<Entry> takeDue(TimePoint now, std::optional<TimePoint>& next) {
    next.reset();
    if (entries_.empty()) return std::nullopt;
    auto first = entries_.begin();
    if (first->first.first > now) {
      next = first->first.first;
      return std::nullopt;
    }
    Entry entry = std::move(first->second);
    entries_.erase(first);
    return entry;
  }
  void clear() { entries_.clear(); }

 private:
  using Key = std::pair<TimePoint, std::uint64_t>;
  std::map<Key, Entry> entries_;
  std::uint64_t nextSequence_ = 0;
};

}  // namespace lq::detail
