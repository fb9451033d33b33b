#pragma once
// Points, sizes and rectangles in global display coordinates: origin at the top-left corner of
// the main display, x to the right, y down, in points (one point is one X pixel here).

#include <algorithm>
#include <cmath>

namespace lq {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
  bool isFinite() const { return std::isfinite(x) && std::isfinite(y); }
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  Point origin;
  Size size;
  bool operator==(const Rect&) const = default;

  // The edges of a rectangle whose size may be negative, as the window server's geometry reads
  // them (a negative width extends to the left of the origin).
  double minX() const { return std::min(origin.x, origin.x + size.width); }
  double maxX() const { return std::max(origin.x, origin.x + size.width); }
  double minY() const { return std::min(origin.y, origin.y + size.height); }
  double maxY() const { return std::max(origin.y, origin.y + size.height); }
  double width() const { return maxX() - minX(); }
  double height() const { return maxY() - minY(); }
  bool isEmpty() const { return width() == 0 || height() == 0; }

  // The minimum edges are inside, the maximum edges are not; nothing is inside an empty
  // rectangle.
  bool contains(Point p) const { return !isEmpty() && p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }

  // The common part of two rectangles; a rectangle of zero size when they do not overlap.
  Rect intersection(const Rect& other) const {
    double x0 = std::max(minX(), other.minX());
    double y0 = std::max(minY(), other.minY());
    double x1 = std::min(maxX(), other.maxX());
    double y1 = std::min(maxY(), other.maxY());
    if (x1 <= x0 || y1 <= y0) return Rect{};
    return Rect{{x0, y0}, {x1 - x0, y1 - y0}};
  }
};

inline Rect makeRect(double x, double y, double width, double height) { return Rect{{x, y}, {width, height}}; }

}  // namespace lq
