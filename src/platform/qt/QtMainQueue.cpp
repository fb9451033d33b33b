#include "platform/qt/QtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cassert>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/QueueParts.h"

namespace lq::qt {
namespace {

using SteadyClock = std::chrono::steady_clock;

using detail::SyncWaiter;

}  // namespace

struct QtMainQueue::State : std::enable_shared_from_this<QtMainQueue::State> {
  std::string label = "main";
  std::thread::id mainThread = std::this_thread::get_id();
  // Main-thread objects: the target of posted work and the one timer for delayed work.
  QPointer<QObject> receiver;
  QPointer<QTimer> timer;

  std::mutex mutex;
  bool stopped = false;
  detail::DelayedWorkList timers;
  std::vector<std::shared_ptr<SyncWaiter>> waiters;

  bool isStopped() {
    std::lock_guard lock(mutex);
    return stopped;
  }

  // Posts `work` to the main thread; it does not run once the queue stopped. Any thread.
  bool post(Work work) {
    QPointer<QObject> target;
    {
      std::lock_guard lock(mutex);
      if (stopped) return false;
      target = receiver;
    }
    if (!target) return false;
    return QMetaObject::invokeMethod(
        target.data(),
        [weak = weak_from_this(), work = std::move(work)] {
          auto self = weak.lock();
          if (self && !self->isStopped()) work();
        },
        Qt::QueuedConnection);
  }

  // Main thread: runs every due timer in (due, sequence) order, then arms the single-shot
  // timer for the earliest remaining one.
  void fireDueAndRearm() {
    for (;;) {
      std::optional<detail::DelayedWorkList::Entry> due;
      {
        std::lock_guard lock(mutex);
        if (stopped) return;
        std::optional<SteadyClock::time_point> next;
        due = timers.takeDue(SteadyClock::now(), next);
        if (!due) {
          if (next && timer) {
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - SteadyClock::now());
            timer->start(static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, INT32_MAX)));
          }
          return;
        }
      }
      if (!due->item->isCancelled()) due->work();
    }
  }

  void stop() {
    std::vector<std::shared_ptr<SyncWaiter>> released;
    {
      std::lock_guard lock(mutex);
      if (stopped) return;
      stopped = true;
      released.swap(waiters);
      timers.clear();
    }
    if (timer && std::this_thread::get_id() == mainThread) timer->stop();
    for (auto& w : released) w->finish(false);
  }
};

std::shared_ptr<QtMainQueue> QtMainQueue::make() {
  assert(QCoreApplication::instance() && "the Qt application must exist first");
  assert(QThread::currentThread() == QCoreApplication::instance()->thread());
  auto state = std::make_shared<State>();
  auto* receiver = new QObject();
  receiver->setObjectName("lq.mainQueue");
  auto* timer = new QTimer(receiver);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  state->receiver = receiver;
  state->timer = timer;
  std::weak_ptr<State> weak = state;
  QObject::connect(timer, &QTimer::timeout, receiver, [weak] {
    if (auto s = weak.lock()) s->fireDueAndRearm();
  });
  // The application's loop has ended: nothing waits for it any longer.
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, receiver, [weak] {
    if (auto s = weak.lock()) s->stop();
  });
  QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [weak] {
    if (auto s = weak.lock()) s->stop();
  });
  return std::shared_ptr<QtMainQueue>(new QtMainQueue(std::move(state)));
}

QtMainQueue::~QtMainQueue() {
  state_->stop();
  QPointer<QObject> receiver = state_->receiver;
  if (!receiver) return;
  if (std::this_thread::get_id() == state_->mainThread)
    delete receiver.data();
  else
    receiver->deleteLater();
}

void QtMainQueue::stop() { state_->stop(); }

const std::string& QtMainQueue::label() const { return state_->label; }

void QtMainQueue::async(Work work) { state_->post(std::move(work)); }

bool QtMainQueue::sync(const Work& work) {
  if (isCurrent()) {
    work();
    return true;
  }
  auto waiter = std::make_shared<SyncWaiter>();
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) return false;
    state_->waiters.push_back(waiter);
  }
  bool posted = state_->post([state = state_.get(), waiter, work] {
    // Once the work starts, only its end releases the waiter; a stop that came first has
    // released it already, and then the work does not run.
    {
      std::lock_guard lock(state->mutex);
      if (state->stopped) return;
      std::erase(state->waiters, waiter);
    }
    work();
    waiter->finish(true);
  });
  if (!posted) waiter->finish(false);
  bool ran = waiter->wait();
  std::lock_guard registry(state_->mutex);
  std::erase(state_->waiters, waiter);
  return ran;
}

std::shared_ptr<WorkItem> QtMainQueue::asyncAfter(Delay delay, Work work) {
  auto item = std::make_shared<WorkItem>();
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) return item;
    state_->timers.add(SteadyClock::now() + delay, item, std::move(work));
  }
  // Never inline, even for a zero delay on the main thread: the timer list is looked at from
  // the loop.
  state_->post([weak = std::weak_ptr<State>(state_)] {
    if (auto s = weak.lock()) s->fireDueAndRearm();
  });
  return item;
}

bool QtMainQueue::isCurrent() const { return std::this_thread::get_id() == state_->mainThread; }

}  // namespace lq::qt
