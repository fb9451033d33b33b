#include "input/MacRelativePointerTargetPlanner.h"

#include <cmath>

namespace lq {

bool MacRelativePointerTargetPlanner::isFresh(double now) const {
  return plannedTarget && lastInputAt && *lastInputAt <= now && now - *lastInputAt <= kPlanLifetimeSeconds &&
         plannedTarget->isFinite();
}

Point MacRelativePointerTargetPlanner::moveBase(Point currentLocation, double now) const {
  return isFresh(now) ? *plannedTarget : currentLocation;
}

std::optional<Point> MacRelativePointerTargetPlanner::operationLocation(Point currentLocation, double now) {
  if (!currentLocation.isFinite() || !std::isfinite(now) || now < 0) {
    clear();
    return std::nullopt;
  }
  if (isFresh(now)) return plannedTarget;
  clear();
  return currentLocation;
}

}  // namespace lq
