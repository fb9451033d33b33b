#pragma once
// Monotonic uptime and the wall clock, injected everywhere a component reads time.

#include <cstdint>

#include "platform/Date.h"

namespace lq {

class Clock {
 public:
  virtual ~Clock() = default;
  // Microseconds of monotonic uptime; never goes back. Safe from any thread.
  virtual std::uint64_t uptimeMicros() const = 0;
  // Wall-clock date; may jump. Safe from any thread.
  virtual Date now() const = 0;

  // The real clock (CLOCK_MONOTONIC and the system clock).
  static Clock& system();
};

}  // namespace lq
