#include "platform/Clock.h"

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>

namespace lq {
namespace {

class SystemClock final : public Clock {
 public:
  std::uint64_t uptimeMicros() const override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
  }
  Date now() const override {
    auto d = std::chrono::system_clock::now().time_since_epoch();
    return Date::fromUnixSeconds(std::chrono::duration<double>(d).count());
  }
};

}  // namespace

Clock& Clock::system() {
  // Never destroyed: queue threads still log (and so read the clock) while the process exits.
  static auto* clock = new SystemClock;
  return *clock;
}

std::string Date::iso8601() const {
  double unix = unixSeconds();
  double whole = std::floor(unix);
  auto millis = static_cast<int>(std::lround((unix - whole) * 1000.0));
  auto secs = static_cast<time_t>(whole);
  if (millis == 1000) {
    millis = 0;
    ++secs;
  }
  tm utc{};
  gmtime_r(&secs, &utc);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return buf;
}

}  // namespace lq
