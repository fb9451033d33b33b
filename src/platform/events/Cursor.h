#pragma once
// Where the pointer is.

#include <optional>

#include "platform/events/Geometry.h"

namespace lq::events {

// Thread-safe; may block for one round trip to the display.
class Cursor {
 public:
  Cursor() = default;
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  virtual ~Cursor() = default;

  // The cursor's global location (the location of a new, empty event); nothing when the
  // display cannot be asked.
  virtual std::optional<Point> location() = 0;
};

}  // namespace lq::events
