#pragma once
// Virtual time for tests: a clock that only moves when the test says so, and queues whose
// work runs, on the test's thread, in order of due time (FIFO among equal due times) as the
// test advances time. Deadlines of minutes are tested in microseconds, deterministically.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/MainQueue.h"

namespace lq::testing {

class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(std::uint64_t uptimeMicros = 1'000'000, Date now = Date{800'000'000.0})
      : uptime_(uptimeMicros), now_(now) {}
  std::uint64_t uptimeMicros() const override;
  Date now() const override;
  // Moves both clocks forward.
  void advance(std::chrono::microseconds by);
  // Moves only the wall clock (a user or NTP setting it).
  void setNow(Date date);

 private:
  mutable std::mutex mutex_;
  std::uint64_t uptime_;
  Date now_;
};

class VirtualQueue;

// One timeline shared by every virtual queue of a test. Not for use from several threads at
// once: queues may be posted to from any thread, but only the test thread runs work.
class VirtualScheduler {
 public:
  VirtualScheduler();
  ~VirtualScheduler();
  VirtualScheduler(const VirtualScheduler&) = delete;
  VirtualScheduler& operator=(const VirtualScheduler&) = delete;

  VirtualClock& clock() { return clock_; }
  std::shared_ptr<VirtualQueue> makeQueue(std::string label);
  // A queue that reports itself as the main queue; install it with MainQueue::install.
  std::shared_ptr<VirtualQueue> makeMainQueue();

  // Runs every piece of work due now, including work it schedules for now.
  void runUntilIdle();
  // Advances the clock by `by`, running due work in order; before each piece runs, the clock
  // stands at its due time. Work scheduled meanwhile runs too when it falls due in the window.
  void advance(std::chrono::microseconds by);
  // Advances to the next due work (if any) and runs everything due then. False when idle.
  bool runNext();
  // Pending, not cancelled work on every queue.
  std::size_t pendingCount() const;
  // Due time of the earliest pending work, in uptime microseconds.
  std::optional<std::uint64_t> nextDueMicros() const;

 private:
  friend class VirtualQueue;
  struct Entry {
    VirtualQueue* queue;
    std::shared_ptr<WorkItem> item;
    std::function<void()> work;
  };
  using Key = std::pair<std::uint64_t, std::uint64_t>;  // due, sequence

  std::shared_ptr<WorkItem> schedule(VirtualQueue* queue, std::uint64_t due, std::function<void()> work);
  bool popDue(std::uint64_t limit, VirtualQueue* onlyQueue, Entry& out, std::uint64_t& due);
  void runEntry(Entry& entry);

  VirtualClock clock_;
  mutable std::mutex mutex_;
  std::uint64_t sequence_ = 0;
  std::map<Key, Entry> entries_;
  std::vector<VirtualQueue*> running_;  // innermost last
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class VirtualQueue final : public MainQueue {
 public:
  VirtualQueue(VirtualScheduler& scheduler, std::string label, bool isMain);
  ~VirtualQueue() override;

  const std::string& label() const override { return label_; }
  void async(Work work) override;
  // Runs inline: first the queue's work that is already due, then `work`.
  bool sync(const Work& work) override;
  std::shared_ptr<WorkItem> asyncAfter(Delay delay, Work work) override;
  bool isCurrent() const override;

 private:
  friend class VirtualScheduler;
  VirtualScheduler* scheduler_;
  std::weak_ptr<bool> schedulerAlive_;
  std::string label_;
  bool isMain_;
};

}  // namespace lq::testing
