#pragma once
// A point in wall-clock time as seconds since 2001-01-01T00:00:00Z, the epoch the helper's
// stored documents use.

#include <compare>
#include <string>

namespace lq {

struct Date {
  static constexpr double kUnixEpochOffset = 978307200.0;  // 1970-01-01 → 2001-01-01

  double secondsSinceReferenceDate = 0;

  static Date fromUnixSeconds(double s) { return Date{s - kUnixEpochOffset}; }
  double unixSeconds() const { return secondsSinceReferenceDate + kUnixEpochOffset; }
  Date adding(double seconds) const { return Date{secondsSinceReferenceDate + seconds}; }
  double secondsSince(Date other) const { return secondsSinceReferenceDate - other.secondsSinceReferenceDate; }

  // "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC.
  std::string iso8601() const;

  auto operator<=>(const Date&) const = default;
};

}  // namespace lq
