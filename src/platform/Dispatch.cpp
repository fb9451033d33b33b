// Real serial queues: each one an Asio io_context run by one thread (or by the main thread
// for the plain main queue), with its own ordered timer list so that equal due times keep
// the order in which they were scheduled.

#include <openssl/crypto.h>
#include <pthread.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <cassert>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/MainQueue.h"
#include "platform/QueueParts.h"
#include "platform/asio/AsioQueue.h"

namespace lq {
namespace {

using SteadyClock = std::chrono::steady_clock;

class EventLoop;
thread_local const EventLoop* tCurrentLoop = nullptr;

using detail::SyncWaiter;

class EventLoop : public std::enable_shared_from_this<EventLoop> {
 public:
  explicit EventLoop(std::string label) : label_(std::move(label)), guard_(context_.get_executor()) {}

  const std::string& label() const { return label_; }
  asio::io_context& context() { return context_; }

  void post(SerialQueue::Work work) {
    asio::post(context_, [work = std::move(work)] { work(); });
  }

  std::shared_ptr<WorkItem> postAfter(SerialQueue::Delay delay, SerialQueue::Work work) {
    auto item = std::make_shared<WorkItem>();
    {
      std::lock_guard lock(mutex_);
      timers_.add(SteadyClock::now() + delay, item, std::move(work));
    }
    asio::post(context_, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->rearm();
    });
    return item;
  }

  bool syncFromElsewhere(const SerialQueue::Work& work) {
    auto waiter = std::make_shared<SyncWaiter>();
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return false;
      waiters_.push_back(waiter);
    }
    asio::post(context_, [this, waiter, work] {
      // Once the work starts, stopping the loop (even from inside the work) must not release
      // this waiter early: it is released when the work returns.
      {
        std::lock_guard registry(mutex_);
        std::erase(waiters_, waiter);
      }
      work();
      waiter->finish(true);
    });
    bool ran = waiter->wait();
    std::lock_guard registry(mutex_);
    std::erase(waiters_, waiter);
    return ran;
  }

  void runOnThisThread() {
    const EventLoop* previous = tCurrentLoop;
    tCurrentLoop = this;
    context_.run();
    tCurrentLoop = previous;
  }

  bool isCurrentThread() const { return tCurrentLoop == this; }

  void stop() { stop(Stop::byOwner); }

  // The process exits: no more work starts, and the thread, once its loop returns, waits in
  // holdIfStoppedForExit() instead of ending. Delayed work is kept, not destroyed here: what
  // it holds belongs to the loop's thread.
  void stopForExit() { stop(Stop::forExit); }

  // On the loop's thread after its loop returned: while the loop was stopped for the process's
  // exit, waits until the queue's owner lets go of it (for good, when it never does).
  void holdIfStoppedForExit() {
    std::unique_lock lock(mutex_);
    if (!stoppedForExit_) return;
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }

  // The queue's owner let go: its thread may end.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    stop();
  }

  // Waits until the thread is held for the exit or its owner let go; false at `deadline`.
  bool waitUntilSettled(SteadyClock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return held_ || released_; });
  }

 private:
  // Loop thread only: fires every due timer in (due, sequence) order, then arms the one
  // steady timer for the earliest remaining one.
  void rearm() {
    for (;;) {
      std::optional<detail::DelayedWorkList::Entry> due;
      {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        std::optional<SteadyClock::time_point> next;
        due = timers_.takeDue(SteadyClock::now(), next);
        if (!due) {
          if (next && (!armed_ || armedFor_ != *next)) {
            armed_ = true;
            armedFor_ = *next;
            steady_.expires_at(armedFor_);
            steady_.async_wait([weak = weak_from_this()](const asio::error_code& ec) {
              if (ec) return;
              if (auto self = weak.lock()) {
                self->armed_ = false;
                self->rearm();
              }
            });
          }
          return;
        }
      }
      if (!due->item->isCancelled()) due->work();
    }
  }

  std::string label_;
  asio::io_context context_{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::steady_timer steady_{context_};
  bool armed_ = false;  // loop thread only
  SteadyClock::time_point armedFor_{};

  enum class Stop { byOwner, forExit };
  void stop(Stop why) {
    std::vector<std::shared_ptr<SyncWaiter>> waiters;
    {
      std::lock_guard lock(mutex_);
      if (why == Stop::forExit) stoppedForExit_ = true;
      if (stopped_) return;
      stopped_ = true;
      waiters.swap(waiters_);
      if (why == Stop::byOwner) timers_.clear();
    }
    guard_.reset();
    context_.stop();
    for (auto& w : waiters) w->finish(false);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopped_ = false;
  bool stoppedForExit_ = false;
  bool held_ = false;
  bool released_ = false;
  detail::DelayedWorkList timers_;
  std::vector<std::shared_ptr<SyncWaiter>> waiters_;
};

// The threads of every real queue, settled when the process exits. Exit handlers free what
// libraries keep, and a queue thread still running, or ending (which frees what the libraries
// keep for the thread), must not meet them: OpenSSL frees each thread's state as the thread ends
// and everything else in its exit handler. So at exit, before OpenSSL's handler, no queue starts
// work any more; a thread whose queue still has owners waits, held, once its current work has
// returned, and never ends; a thread whose queue's owner let go on that very thread (it cannot
// join itself, and the reaper joins it) has ended.
class QueueThreads {
 public:
  // Never destroyed: queue threads may still end while the process exits.
  static QueueThreads& shared() {
    static auto* threads = new QueueThreads;
    return *threads;
  }

  void add(const std::shared_ptr<EventLoop>& loop) {
    bool exiting = false;
    {
      std::lock_guard lock(mutex_);
      loops_.push_back(loop);
      exiting = exiting_;
    }
    if (exiting) loop->stopForExit();
  }
  void remove(const EventLoop* loop) {
    std::lock_guard lock(mutex_);
    std::erase_if(loops_, [&](const std::weak_ptr<EventLoop>& l) { return l.expired() || l.lock().get() == loop; });
  }

  void adopt(std::thread thread) {
    std::lock_guard lock(mutex_);
    ending_.push_back(std::move(thread));
    changed_.notify_all();
  }

 private:
  QueueThreads() : process_(::getpid()) {
    // Exit handlers run in the reverse order of their registration: made to register its own
    // first, OpenSSL tears down after this one. (Asked for nothing, OpenSSL does nothing: the
    // error strings are a cheap something that every TLS user loads anyway.)
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    std::atexit([] { shared().settleForExit(); });
    reaper_ = std::thread([this] { reap(); });
  }

  // Threads that hang in their current work are given up on rather than holding the exit.
  void settleForExit() {
    if (::getpid() != process_) return;  // a forked child has none of these threads
    const auto deadline = SteadyClock::now() + std::chrono::seconds(5);
    std::vector<std::shared_ptr<EventLoop>> loops;
    {
      std::lock_guard lock(mutex_);
      exiting_ = true;
      for (const auto& weak : loops_)
        if (auto loop = weak.lock(); loop && !loop->isCurrentThread()) loops.push_back(loop);
    }
    for (const auto& loop : loops) loop->stopForExit();
    for (const auto& loop : loops) loop->waitUntilSettled(deadline);
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return ending_.empty() && joining_ == 0; });
  }

  // The reaper's own thread only joins; it never touches library state.
  [[noreturn]] void reap() {
    pthread_setname_np(pthread_self(), "lq.queue.reaper");
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !ending_.empty(); });
      std::thread ending = std::move(ending_.front());
      ending_.pop_front();
      ++joining_;
      lock.unlock();
      ending.join();
      lock.lock();
      --joining_;
      changed_.notify_all();
    }
  }

  const pid_t process_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool exiting_ = false;
  std::vector<std::weak_ptr<EventLoop>> loops_;
  std::deque<std::thread> ending_;
  int joining_ = 0;
  std::thread reaper_;
};

class AsioSerialQueue final : public SerialQueue {
 public:
  explicit AsioSerialQueue(std::string label) : loop_(std::make_shared<EventLoop>(std::move(label))) {
    thread_ = std::thread([loop = loop_] {
      std::string name = loop->label().substr(0, 15);
      pthread_setname_np(pthread_self(), name.c_str());
      loop->runOnThisThread();
      loop->holdIfStoppedForExit();
    });
    QueueThreads::shared().add(loop_);
  }

  ~AsioSerialQueue() override {
    // The last owner may let go from work running on this very queue: the thread then ends
    // by itself once that work returns, keeping the loop alive until it does, and the reaper
    // joins it (handed over first, so that an exit under way sees it one way or the other).
    if (loop_->isCurrentThread()) {
      QueueThreads::shared().adopt(std::move(thread_));
      QueueThreads::shared().remove(loop_.get());
      loop_->release();
    } else {
      QueueThreads::shared().remove(loop_.get());
      loop_->release();
      thread_.join();
    }
  }

  const std::string& label() const override { return loop_->label(); }
  void async(Work work) override { loop_->post(std::move(work)); }
  bool sync(const Work& work) override {
    if (isCurrent()) {
      work();
      return true;
    }
    return loop_->syncFromElsewhere(work);
  }
  std::shared_ptr<WorkItem> asyncAfter(Delay delay, Work work) override {
    return loop_->postAfter(delay, std::move(work));
  }
  bool isCurrent() const override { return loop_->isCurrentThread(); }
  asio::io_context& context() { return loop_->context(); }

 private:
  std::shared_ptr<EventLoop> loop_;
  std::thread thread_;
};

std::mutex gMainMutex;
// Never destroyed (threads may still post to it while the process exits).
std::shared_ptr<MainQueue>& gMain = *new std::shared_ptr<MainQueue>;

}  // namespace

struct PlainMainQueue::State {
  std::shared_ptr<EventLoop> loop = std::make_shared<EventLoop>("main");
  std::thread::id mainThread = std::this_thread::get_id();
};

PlainMainQueue::PlainMainQueue() : state_(std::make_shared<State>()) {}
PlainMainQueue::~PlainMainQueue() { state_->loop->stop(); }

void PlainMainQueue::run() {
  assert(std::this_thread::get_id() == state_->mainThread);
  state_->loop->runOnThisThread();
}
void PlainMainQueue::stop() { state_->loop->stop(); }
const std::string& PlainMainQueue::label() const { return state_->loop->label(); }
void PlainMainQueue::async(Work work) { state_->loop->post(std::move(work)); }
bool PlainMainQueue::sync(const Work& work) {
  if (isCurrent()) {
    work();
    return true;
  }
  return state_->loop->syncFromElsewhere(work);
}
std::shared_ptr<WorkItem> PlainMainQueue::asyncAfter(Delay delay, Work work) {
  return state_->loop->postAfter(delay, std::move(work));
}
bool PlainMainQueue::isCurrent() const { return std::this_thread::get_id() == state_->mainThread; }

std::shared_ptr<MainQueue> MainQueue::shared() {
  std::lock_guard lock(gMainMutex);
  if (!gMain) gMain = std::make_shared<PlainMainQueue>();
  return gMain;
}

void MainQueue::install(std::shared_ptr<MainQueue> queue) {
  std::lock_guard lock(gMainMutex);
  gMain = std::move(queue);
}

std::shared_ptr<SerialQueue> makeSerialQueue(std::string label) {
  return std::make_shared<AsioSerialQueue>(std::move(label));
}

std::shared_ptr<SerialQueue> utilityQueue() {
  // Deliberately never destroyed: work may still be scheduled on it while the process exits.
  static auto* queue = new std::shared_ptr<SerialQueue>(makeSerialQueue("lq.utility"));
  return *queue;
}

asio::io_context* ioContextOf(SerialQueue& queue) {
  if (auto* q = dynamic_cast<AsioSerialQueue*>(&queue)) return &q->context();
  if (auto* m = dynamic_cast<PlainMainQueue*>(&queue)) return &m->state_->loop->context();
  return nullptr;
}

std::shared_ptr<WorkItem> repeatEvery(const std::shared_ptr<SerialQueue>& queue, SerialQueue::Delay interval,
                                      std::function<void()> work) {
  auto item = std::make_shared<WorkItem>();
  struct Repeater {
    std::weak_ptr<SerialQueue> queue;
    SerialQueue::Delay interval;
    std::function<void()> work;
    std::shared_ptr<WorkItem> item;
    static void arm(const std::shared_ptr<Repeater>& r) {
      auto q = r->queue.lock();
      if (!q || r->item->isCancelled()) return;
      q->asyncAfter(r->interval, [r] {
        if (r->item->isCancelled()) return;
        r->work();
        arm(r);
      });
    }
  };
  Repeater::arm(std::make_shared<Repeater>(Repeater{queue, interval, std::move(work), item}));
  return item;
}

}  // namespace lq
