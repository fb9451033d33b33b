#include "input/MacPointerDisplayConstraint.h"

#include <algorithm>

namespace lq {

Point MacPointerDisplayConstraint::currentDisplays(Point target, Point current, events::Displays& displays) {
  events::DisplayList online = displays.onlineDisplays();
  if (!online.ok() || online.bounds().empty()) return target;
  return constrain(target, current, online.bounds());
}

Point MacPointerDisplayConstraint::constrain(Point target, Point current, const std::vector<Rect>& displayBounds) {
  for (const Rect& d : displayBounds)
    if (d.contains(target)) return target;
  for (const Rect& d : displayBounds) {
    if (!d.contains(current)) continue;
    return Point{std::clamp(target.x, d.minX(), std::max(d.minX(), d.maxX() - kEdgeInset)),
                 std::clamp(target.y, d.minY(), std::max(d.minY(), d.maxY() - kEdgeInset))};
  }
  return target;
}

}  // namespace lq
