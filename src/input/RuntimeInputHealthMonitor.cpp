#include "input/RuntimeInputHealthMonitor.h"

#include <cassert>
#include <chrono>
#include <cmath>

#include "platform/Clock.h"
#include "platform/MainQueue.h"

namespace lq {

namespace {

bool isFinite(double v) { return std::isfinite(v); }

}  // namespace

void DispatchRuntimeInputHealthScheduler::schedule(double afterSeconds, std::function<void()> action) {
  auto delay = std::chrono::duration_cast<SerialQueue::Delay>(std::chrono::duration<double>(afterSeconds));
  queue_->asyncAfter(delay, std::move(action));
}

void DispatchMainRuntimeInputHealthDeliverer::deliver(std::function<void()> action) {
  std::shared_ptr<SerialQueue> main = mainQueue_ ? mainQueue_ : MainQueue::shared();
  main->async(std::move(action));
}

std::shared_ptr<RuntimeInputHealthMonitor> RuntimeInputHealthMonitor::make(
    std::shared_ptr<RuntimeInputHealthScheduling> scheduler, std::shared_ptr<RuntimeInputHealthDelivering> deliverer,
    CursorLocation cursorLocation, EdgeTest isNearDisplayEdge, Now now, FailureCallback didDetectInputFailure,
    Queues queues) {
  if (!queues.queue) queues.queue = makeSerialQueue(kQueueLabel);
  if (!queues.deliveryQueue) queues.deliveryQueue = makeSerialQueue(kDeliveryQueueLabel);
  return std::shared_ptr<RuntimeInputHealthMonitor>(new RuntimeInputHealthMonitor(
      std::move(scheduler), std::move(deliverer), std::move(cursorLocation), std::move(isNearDisplayEdge),
      std::move(now), std::move(didDetectInputFailure), std::move(queues)));
}

RuntimeInputHealthMonitor::RuntimeInputHealthMonitor(std::shared_ptr<RuntimeInputHealthScheduling> scheduler,
                                                     std::shared_ptr<RuntimeInputHealthDelivering> deliverer,
                                                     CursorLocation cursorLocation, EdgeTest isNearDisplayEdge, Now now,
                                                     FailureCallback didDetectInputFailure, Queues queues)
    : queue_(std::move(queues.queue)),
      deliveryQueue_(std::move(queues.deliveryQueue)),
      scheduler_(std::move(scheduler)),
      deliverer_(std::move(deliverer)),
      cursorLocation_(std::move(cursorLocation)),
      isNearDisplayEdge_(std::move(isNearDisplayEdge)),
      now_(std::move(now)),
      didDetectInputFailure_(std::move(didDetectInputFailure)) {}

RuntimeInputHealthMonitor::CursorLocation RuntimeInputHealthMonitor::defaultCursorLocation(
    std::shared_ptr<events::Cursor> cursor) {
  return [cursor = std::move(cursor)] { return cursor->location(); };
}

RuntimeInputHealthMonitor::EdgeTest RuntimeInputHealthMonitor::defaultIsNearDisplayEdge(
    std::shared_ptr<events::Displays> displays) {
  return [displays = std::move(displays)](Point p) { return defaultIsNearDisplayEdge(p, *displays); };
}

RuntimeInputHealthMonitor::Now RuntimeInputHealthMonitor::defaultNow() {
  return [] { return static_cast<double>(Clock::system().uptimeMicros()) / 1e6; };
}

bool RuntimeInputHealthMonitor::defaultIsNearDisplayEdge(Point point, events::Displays& displays) {
  if (!point.isFinite()) return true;
  events::DisplayList online = displays.onlineDisplays();
  if (!online.ok() || online.bounds().empty()) return true;
  for (const Rect& d : online.bounds()) {
    if (!d.contains(point)) continue;
    double nearest = std::min({point.x - d.minX(), d.maxX() - point.x, point.y - d.minY(), d.maxY() - point.y});
    return nearest <= kEdgeMargin;
  }
  return true;
}

void RuntimeInputHealthMonitor::observePostedPointerMovement(const PointerPostObservation& observation) {
  queue_->async([weak = weak_from_this(), observation] {
    if (auto self = weak.lock()) self->record(observation);
  });
}

void RuntimeInputHealthMonitor::sessionDidBecomeActive(std::uint64_t generation) {
  queue_->async([weak = weak_from_this(), generation] {
    auto self = weak.lock();
    if (!self) return;
    self->resetToIdle();
    self->activeGeneration_ = generation;
  });
}

void RuntimeInputHealthMonitor::sessionDidEnd(std::uint64_t generation) {
  queue_->async([weak = weak_from_this(), generation] {
    auto self = weak.lock();
    if (self && self->activeGeneration_ == generation) self->resetToIdle();
  });
}

void RuntimeInputHealthMonitor::resetCounters() {
  consecutiveSuspectWindows_ = 0;
  cumulativeSuspectIntent_ = 0;
}

void RuntimeInputHealthMonitor::resetToIdle() {
  activeGeneration_.reset();
  pendingSample_.reset();
  resetCounters();
  failureLatched_ = false;
}

void RuntimeInputHealthMonitor::record(const PointerPostObservation& o) {
  assert(queue_->isCurrent());
  if (!activeGeneration_ || failureLatched_) return;
  if (!isFinite(o.deltaX) || !isFinite(o.deltaY) || !o.source.isFinite() || !o.target.isFinite()) return;
  if (isNearDisplayEdge_(o.source) || isNearDisplayEdge_(o.target)) return;
  double length = std::hypot(o.deltaX, o.deltaY);
  if (length < kMinimumMoveLength) return;

  std::uint64_t generation = *activeGeneration_;
  if (pendingSample_ && pendingSample_->generation != generation) {
    pendingSample_.reset();
    resetCounters();
  }
  if (!pendingSample_) {
    pendingSample_ = PendingSample{generation, now_(), o.source, o.deltaX, o.deltaY, length};
    scheduler_->schedule(kSampleDelaySeconds, [weak = weak_from_this(), generation] {
      auto self = weak.lock();
      if (!self) return;
      self->queue_->async([weak, generation] {
        if (auto self = weak.lock()) self->sample(generation);
      });
    });
    return;
  }
  pendingSample_->expectedDeltaX += o.deltaX;
  pendingSample_->expectedDeltaY += o.deltaY;
  pendingSample_->intendedDistance += length;
}

void RuntimeInputHealthMonitor::sample(std::uint64_t generation) {
  assert(queue_->isCurrent());
  if (activeGeneration_ != generation || !pendingSample_ || pendingSample_->generation != generation) return;
  PendingSample window = *pendingSample_;
  pendingSample_.reset();

  double elapsed = now_() - window.startedAt;
  if (!(elapsed <= kLateSampleSeconds)) return resetCounters();  // late, or not a number

  std::optional<Point> cursor = cursorLocation_();
  if (!cursor || !cursor->isFinite() || isNearDisplayEdge_(*cursor)) return resetCounters();
  Point expected{window.source.x + window.expectedDeltaX, window.source.y + window.expectedDeltaY};
  if (!expected.isFinite() || isNearDisplayEdge_(expected)) return resetCounters();

  double moved = std::hypot(cursor->x - window.source.x, cursor->y - window.source.y);
  double missed = std::hypot(expected.x - cursor->x, expected.y - cursor->y);
  bool suspect = moved <= kMaximumMovedDistance && missed >= kMinimumMissedDistance;
  if (!suspect) return resetCounters();

  ++consecutiveSuspectWindows_;
  cumulativeSuspectIntent_ += window.intendedDistance;
  if (consecutiveSuspectWindows_ >= kSuspectWindowsToFail && cumulativeSuspectIntent_ >= kSuspectIntentToFail) {
    failureLatched_ = true;
    deliverFailure(generation);
  }
}

void RuntimeInputHealthMonitor::deliverFailure(std::uint64_t generation) {
  deliveryQueue_->async([weak = weak_from_this(), generation] {
    auto self = weak.lock();
    if (!self) return;
    self->deliverer_->deliver([weak, generation] {
      auto self = weak.lock();
      if (!self) return;
      bool stands = false;
      self->queue_->sync([&] { stands = self->activeGeneration_ == generation && self->failureLatched_; });
      if (stands && self->didDetectInputFailure_) self->didDetectInputFailure_(generation);
    });
  });
}

}  // namespace lq
