#pragma once
// The running operating system: the kernel's version numbers (for behaviour that depends on
// them) and the distribution's name with the kernel release, as the support report states it.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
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

// What a person needs to know of the system: the distribution as it names itself
// ("Debian GNU/Linux 12 (bookworm)") and the kernel release ("6.1.0-18-amd64").
struct OperatingSystemDescription {
  std::string name;
  std::string kernel;

  bool operator==(const OperatingSystemDescription&) const = default;
};

// The PRETTY_NAME of an os-release file's text (the format of os-release(5): KEY=value lines,
// values optionally in single or double quotes, backslash escapes inside double quotes, lines
// starting with "#" ignored, the last assignment winning); "Linux", the format's default, when
// the key is missing or empty.
// Control characters are dropped and the name is cut to 80 bytes (at a character boundary), so
// one line of a report holds it whatever the file says.
std::string prettyNameFromOsRelease(std::string_view text);

// The distribution's name from the first of `osReleaseFiles` that can be read and the running
// kernel's release (uname); "Linux" and an empty kernel where they cannot be read. Reads on
// each call; thread-safe. Without arguments: /etc/os-release, then /usr/lib/os-release, the
// order os-release(5) gives.
OperatingSystemDescription operatingSystemDescription();
OperatingSystemDescription operatingSystemDescription(std::span<const std::filesystem::path> osReleaseFiles);

}  // namespace lq
