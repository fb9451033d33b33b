#pragma once
// Detects posted pointer moves that no longer take effect (the post-event permission reads as
// granted while the display ignores the helper's events): it compares where the sink moved the
// pointer with where the cursor is 0.1 s later, and when the cursor stayed put through three
// windows of real movement in a row (48 points of intended movement or more), it reports a
// failure of the cable session being checked, once.
//
// Threading: all state lives on the monitor's queue ("Lumiquill.Helper.RuntimeInputHealth");
// the public operations enqueue and return at once, from any thread. Delayed samples come
// through the scheduler (a global utility queue) and hop back onto the queue. A latched failure
// travels over the delivery queue to the deliverer (the main queue), which confirms it with one
// synchronous call onto the monitor's queue before calling didDetectInputFailure on the main
// thread; nothing on the monitor's queue waits for the main thread. Every closure handed out
// holds the monitor weakly, so it must be owned by a shared_ptr (make()).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/SerialQueue.h"
#include "platform/events/Cursor.h"
#include "platform/events/Displays.h"
#include "platform/events/Geometry.h"

namespace lq {

// One posted pointer move.
struct PointerPostObservation {
  Point source;   // where the pointer was when the move was posted (global coordinates)
  Point target;   // where the posted event moves it
  double deltaX;  // the move as requested, before the sink kept the target on the displays
  double deltaY;
  bool operator==(const PointerPostObservation&) const = default;
};

// Runs an action once after a delay.
class RuntimeInputHealthScheduling {
 public:
  virtual ~RuntimeInputHealthScheduling() = default;
  virtual void schedule(double afterSeconds, std::function<void()> action) = 0;
};

// On a queue (by default the process's utility queue).
class DispatchRuntimeInputHealthScheduler final : public RuntimeInputHealthScheduling {
 public:
  explicit DispatchRuntimeInputHealthScheduler(std::shared_ptr<SerialQueue> queue = utilityQueue())
      : queue_(std::move(queue)) {}
  void schedule(double afterSeconds, std::function<void()> action) override;

 private:
  std::shared_ptr<SerialQueue> queue_;
};

// Runs the failure action on the application shell's thread.
class RuntimeInputHealthDelivering {
 public:
  virtual ~RuntimeInputHealthDelivering() = default;
  virtual void deliver(std::function<void()> action) = 0;
};

// Asynchronously on the main queue (by default MainQueue::shared()).
class DispatchMainRuntimeInputHealthDeliverer final : public RuntimeInputHealthDelivering {
 public:
  explicit DispatchMainRuntimeInputHealthDeliverer(std::shared_ptr<SerialQueue> mainQueue = nullptr)
      : mainQueue_(std::move(mainQueue)) {}
  void deliver(std::function<void()> action) override;

 private:
  std::shared_ptr<SerialQueue> mainQueue_;
};

class RuntimeInputHealthMonitor final : public std::enable_shared_from_this<RuntimeInputHealthMonitor> {
 public:
  static constexpr double kSampleDelaySeconds = 0.1;
  static constexpr double kLateSampleSeconds = 0.25;
  static constexpr double kMinimumMoveLength = 1.0;
  static constexpr double kMaximumMovedDistance = 2.0;
  static constexpr double kMinimumMissedDistance = 12.0;
  static constexpr std::int64_t kSuspectWindowsToFail = 3;
  static constexpr double kSuspectIntentToFail = 48.0;
  static constexpr double kEdgeMargin = 12.0;
  static constexpr const char* kQueueLabel = "Lumiquill.Helper.RuntimeInputHealth";
  static constexpr const char* kDeliveryQueueLabel = "Lumiquill.Helper.RuntimeInputHealth.Delivery";

  using CursorLocation = std::function<std::optional<Point>()>;
  using EdgeTest = std::function<bool(Point)>;
  using Now = std::function<double()>;
  using FailureCallback = std::function<void(std::uint64_t generation)>;

  // The monitor's two queues; made with their labels when not given.
  struct Queues {
    std::shared_ptr<SerialQueue> queue;
    std::shared_ptr<SerialQueue> deliveryQueue;
  };

  static std::shared_ptr<RuntimeInputHealthMonitor> make(std::shared_ptr<RuntimeInputHealthScheduling> scheduler,
                                                         std::shared_ptr<RuntimeInputHealthDelivering> deliverer,
                                                         CursorLocation cursorLocation, EdgeTest isNearDisplayEdge,
                                                         Now now, FailureCallback didDetectInputFailure,
                                                         Queues queues = {});

  // The defaults the application shell passes: the cursor's location, the edge test against
  // the online displays, and uptime in seconds.
  static CursorLocation defaultCursorLocation(std::shared_ptr<events::Cursor> cursor);
  static EdgeTest defaultIsNearDisplayEdge(std::shared_ptr<events::Displays> displays);
  static Now defaultNow();
  // True when the point is unusable for the check: not finite, on no online display (or the
  // displays cannot be read), or within 12 points of the edges of the first display holding it.
  static bool defaultIsNearDisplayEdge(Point point, events::Displays& displays);

  // Any thread. The observation is handed to the monitor's queue.
  void observePostedPointerMovement(const PointerPostObservation& observation);
  // The cable connector's queue: the session of `generation` is active, or has ended.
  void sessionDidBecomeActive(std::uint64_t generation);
  void sessionDidEnd(std::uint64_t generation);

  const std::shared_ptr<SerialQueue>& queue() const { return queue_; }

  RuntimeInputHealthMonitor(const RuntimeInputHealthMonitor&) = delete;
  RuntimeInputHealthMonitor& operator=(const RuntimeInputHealthMonitor&) = delete;

 private:
  struct PendingSample {
    std::uint64_t generation;
    double startedAt;
    Point source;
    double expectedDeltaX;
    double expectedDeltaY;
    double intendedDistance;
  };

  RuntimeInputHealthMonitor(std::shared_ptr<RuntimeInputHealthScheduling> scheduler,
                            std::shared_ptr<RuntimeInputHealthDelivering> deliverer, CursorLocation cursorLocation,
                            EdgeTest isNearDisplayEdge, Now now, FailureCallback didDetectInputFailure, Queues queues);

  // On queue_.
  void record(const PointerPostObservation& observation);
  void sample(std::uint64_t generation);
  void resetCounters();
  void resetToIdle();
  void deliverFailure(std::uint64_t generation);

  std::shared_ptr<SerialQueue> queue_;
  std::shared_ptr<SerialQueue> deliveryQueue_;
  std::shared_ptr<RuntimeInputHealthScheduling> scheduler_;
  std::shared_ptr<RuntimeInputHealthDelivering> deliverer_;
  CursorLocation cursorLocation_;
  EdgeTest isNearDisplayEdge_;
  Now now_;
  FailureCallback didDetectInputFailure_;

  // Only on queue_.
  std::optional<std::uint64_t> activeGeneration_;
  std::optional<PendingSample> pendingSample_;
  std::int64_t consecutiveSuspectWindows_ = 0;
  double cumulativeSuspectIntent_ = 0;
  bool failureLatched_ = false;
};

}  // namespace lq
