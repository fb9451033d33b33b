#pragma once
// The version of the running operating system, as the support report states it.

#include <cstdint>
#include <string_view>

namespace lq {

struct OperatingSystemVersion {
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t patch = 0;

  bool operator==(const OperatingSystemVersion&) const = default;
};

// The running kernel's release (uname), read on each call. Thread-safe; all zero when it
// cannot be read.
OperatingSystemVersion operatingSystemVersion();

// The leading "major.minor.patch" numbers of a release text: "6.1.0-18-amd64" gives 6.1.0,
// "5.10" gives 5.10.0; a part that is missing or not a number is 0.
OperatingSystemVersion parseOperatingSystemVersion(std::string_view release);

}  // namespace lq
