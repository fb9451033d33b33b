#include "platform/OperatingSystem.h"

#include <sys/utsname.h>

#include <limits>

namespace lq {

OperatingSystemVersion parseOperatingSystemVersion(std::string_view release) {
  std::int64_t parts[3] = {0, 0, 0};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    std::int64_t value = 0;
    bool any = false;
    while (pos < release.size() && release[pos] >= '0' && release[pos] <= '9') {
      if (value > (std::numeric_limits<std::int64_t>::max() - 9) / 10) break;
      value = value * 10 + (release[pos] - '0');
      any = true;
      ++pos;
    }
    if (!any) break;
    parts[i] = value;
    if (pos >= release.size() || release[pos] != '.') break;
    ++pos;
  }
  return {parts[0], parts[1], parts[2]};
}

OperatingSystemVersion operatingSystemVersion() {
  utsname names{};
  if (::uname(&names) != 0) return {};
  return parseOperatingSystemVersion(names.release);
}

}  // namespace lq
