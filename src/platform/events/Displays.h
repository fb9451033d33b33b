#pragma once
// The displays attached to the computer, in global coordinates.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/events/Geometry.h"

namespace lq::events {

enum class DisplayError : std::uint8_t {
  unavailable,  // no connection to the display server
  queryFailed,  // the server did not answer the query
};
std::string_view rawValue(DisplayError error);

// The bounds of the listed displays, main display first; or why they could not be read. An
// empty list is an answer, not an error.
class DisplayList {
 public:
  DisplayList(std::vector<Rect> bounds) : bounds_(std::move(bounds)) {}
  DisplayList(DisplayError error) : error_(error) {}

  bool ok() const { return !error_.has_value(); }
  // REQUIRES: ok() (empty otherwise).
  const std::vector<Rect>& bounds() const { return bounds_; }
  // REQUIRES: !ok().
  DisplayError error() const { return error_.value_or(DisplayError::queryFailed); }
  bool operator==(const DisplayList&) const = default;

 private:
  std::vector<Rect> bounds_;
  std::optional<DisplayError> error_;
};

// Thread-safe; each call asks the display server afresh (no caching).
class Displays {
 public:
  Displays() = default;
  Displays(const Displays&) = delete;
  Displays& operator=(const Displays&) = delete;
  virtual ~Displays() = default;

  // Every display that is connected, drawing or not.
  virtual DisplayList onlineDisplays() = 0;
  // The displays that draw (a subset of the online ones).
  virtual DisplayList activeDisplays() = 0;
};

}  // namespace lq::events
