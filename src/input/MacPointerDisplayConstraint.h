#pragma once
// Keeps a pointer target on the displays: a target on no display is clamped into the display
// under the current point, just inside its right and bottom edges.

#include <vector>

#include "platform/events/Displays.h"
#include "platform/events/Geometry.h"

namespace lq {

class MacPointerDisplayConstraint {
 public:
  MacPointerDisplayConstraint() = delete;

  // How far inside the maximum edges a clamped target lands.
  static constexpr double kEdgeInset = 0.001;

  // Against the online displays; the target unchanged when they cannot be read or there are
  // none.
  static Point currentDisplays(Point target, Point current, events::Displays& displays);
  // A target on some display is kept; otherwise it is clamped into the first display holding
  // the current point; with none holding it, kept.
  static Point constrain(Point target, Point current, const std::vector<Rect>& displayBounds);
};

}  // namespace lq
