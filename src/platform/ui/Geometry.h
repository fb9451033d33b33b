#pragma once
// Sizes and rectangles of the toolkit-neutral user interface, in points.

namespace lq::ui {

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

// Origin at the bottom left unless the owner says otherwise (drawings say so).
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

}  // namespace lq::ui
