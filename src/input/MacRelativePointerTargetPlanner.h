#pragma once
// Plans pointer targets so that quick successive moves (and a button right after a move) do
// not depend on a cursor position that has not caught up yet: for 0.05 s after a move, the
// next one starts from the move's planned target rather than from the cursor.

#include <optional>

#include "platform/events/Geometry.h"

namespace lq {

struct MacRelativePointerTargetPlanner {
  static constexpr double kPlanLifetimeSeconds = 0.05;

  std::optional<Point> plannedTarget;
  std::optional<double> lastInputAt;  // seconds of uptime

  void clear() {
    plannedTarget.reset();
    lastInputAt.reset();
  }
  void plan(Point target, double now) {
    plannedTarget = target;
    lastInputAt = now;
  }

  // The point a relative move starts from: the planned target while it is fresh (planned no
  // more than 0.05 s before `now`, not in the future, finite), else the cursor.
  Point moveBase(Point currentLocation, double now) const;

  // Where a button event is posted: the fresh planned target (the plan is kept), else the
  // cursor (the plan is cleared); nothing, with the plan cleared, when the cursor or `now` is
  // unusable.
  std::optional<Point> operationLocation(Point currentLocation, double now);

 private:
  bool isFresh(double now) const;
};

}  // namespace lq
