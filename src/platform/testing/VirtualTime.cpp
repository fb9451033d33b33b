#include "platform/testing/VirtualTime.h"

#include <algorithm>

namespace lq::testing {

std::uint64_t VirtualClock::uptimeMicros() const {
  std::lock_guard lock(mutex_);
  return uptime_;
}

Date VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void VirtualClock::advance(std::chrono::microseconds by) {
  std::lock_guard lock(mutex_);
  auto micros = static_cast<std::uint64_t>(std::max<std::int64_t>(0, by.count()));
  uptime_ += micros;
  now_ = now_.adding(static_cast<double>(micros) / 1e6);
}

void VirtualClock::setNow(Date date) {
  std::lock_guard lock(mutex_);
  now_ = date;
}

VirtualScheduler::VirtualScheduler() = default;

VirtualScheduler::~VirtualScheduler() {
  *alive_ = false;
  std::map<Key, Entry> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(entries_);
  }
}

std::shared_ptr<VirtualQueue> VirtualScheduler::makeQueue(std::string label) {
  return std::make_shared<VirtualQueue>(*this, std::move(label), false);
}

std::shared_ptr<VirtualQueue> VirtualScheduler::makeMainQueue() {
  return std::make_shared<VirtualQueue>(*this, "main", true);
}

std::shared_ptr<WorkItem> VirtualScheduler::schedule(VirtualQueue* queue, std::uint64_t due,
                                                     std::function<void()> work) {
  auto item = std::make_shared<WorkItem>();
  std::lock_guard lock(mutex_);
  entries_.emplace(Key{due, sequence_++}, Entry{queue, item, std::move(work)});
  return item;
}

bool VirtualScheduler::popDue(std::uint64_t limit, VirtualQueue* onlyQueue, Entry& out, std::uint64_t& due) {
  // The work that ran last goes first, outside the lock: it may hold the last reference to an
  // object that owns a queue, whose destructor takes the lock.
  out = Entry{};
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first.first > limit) return false;
    if (onlyQueue && it->second.queue != onlyQueue) continue;
    due = it->first.first;
    out = std::move(it->second);
    entries_.erase(it);
    return true;
  }
  return false;
}

void VirtualScheduler::runEntry(Entry& entry) {
  if (entry.item->isCancelled()) return;
  running_.push_back(entry.queue);
  entry.work();
  running_.pop_back();
}

void VirtualScheduler::runUntilIdle() {
  Entry entry;
  std::uint64_t due = 0;
  while (popDue(clock_.uptimeMicros(), nullptr, entry, due)) runEntry(entry);
}

void VirtualScheduler::advance(std::chrono::microseconds by) {
  const std::uint64_t target =
      clock_.uptimeMicros() + static_cast<std::uint64_t>(std::max<std::int64_t>(0, by.count()));
  Entry entry;
  std::uint64_t due = 0;
  while (popDue(target, nullptr, entry, due)) {
    auto now = clock_.uptimeMicros();
    if (due > now) clock_.advance(std::chrono::microseconds(due - now));
    runEntry(entry);
  }
  auto now = clock_.uptimeMicros();
  if (target > now) clock_.advance(std::chrono::microseconds(target - now));
}

bool VirtualScheduler::runNext() {
  auto next = nextDueMicros();
  if (!next) return false;
  auto now = clock_.uptimeMicros();
  if (*next > now) clock_.advance(std::chrono::microseconds(*next - now));
  runUntilIdle();
  return true;
}

std::size_t VirtualScheduler::pendingCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return !e.second.item->isCancelled(); }));
}

std::optional<std::uint64_t> VirtualScheduler::nextDueMicros() const {
  std::lock_guard lock(mutex_);
  for (const auto& [key, entry] : entries_)
    if (!entry.item->isCancelled()) return key.first;
  return std::nullopt;
}

VirtualQueue::VirtualQueue(VirtualScheduler& scheduler, std::string label, bool isMain)
    : scheduler_(&scheduler), schedulerAlive_(scheduler.alive_), label_(std::move(label)), isMain_(isMain) {}

VirtualQueue::~VirtualQueue() {
  // Work of a queue that is gone is dropped, as a real queue drops it.
  if (schedulerAlive_.expired()) return;
  // Dropped outside the lock, for the same reason as in popDue.
  std::vector<VirtualScheduler::Entry> dropped;
  {
    std::lock_guard lock(scheduler_->mutex_);
    for (auto it = scheduler_->entries_.begin(); it != scheduler_->entries_.end();) {
      if (it->second.queue == this) {
        dropped.push_back(std::move(it->second));
        it = scheduler_->entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void VirtualQueue::async(Work work) {
  if (schedulerAlive_.expired()) return;
  scheduler_->schedule(this, scheduler_->clock_.uptimeMicros(), std::move(work));
}

bool VirtualQueue::sync(const Work& work) {
  if (schedulerAlive_.expired()) return false;
  if (!isCurrent()) {
    VirtualScheduler::Entry entry;
    std::uint64_t due = 0;
    while (scheduler_->popDue(scheduler_->clock_.uptimeMicros(), this, entry, due)) scheduler_->runEntry(entry);
  }
  scheduler_->running_.push_back(this);
  work();
  scheduler_->running_.pop_back();
  return true;
}

std::shared_ptr<WorkItem> VirtualQueue::asyncAfter(Delay delay, Work work) {
  if (schedulerAlive_.expired()) return std::make_shared<WorkItem>();
  auto micros = static_cast<std::uint64_t>(std::max<std::int64_t>(0, delay.count()));
  return scheduler_->schedule(this, scheduler_->clock_.uptimeMicros() + micros, std::move(work));
}

bool VirtualQueue::isCurrent() const {
  if (schedulerAlive_.expired()) return false;
  const auto& running = scheduler_->running_;
  if (!running.empty()) return running.back() == this;
  // Outside any work, the test's own thread stands for the main thread.
  return isMain_;
}

}  // namespace lq::testing
