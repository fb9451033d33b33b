#include "platform/OperatingSystem.h"

#include <sys/utsname.h>

#include <fstream>
#include <limits>
#include <optional>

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

namespace {

constexpr std::size_t kMaximumNameBytes = 80;
constexpr std::size_t kMaximumFileBytes = 64 * 1024;
constexpr std::string_view kDefaultName = "Linux";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// One assignment's value as os-release(5) writes it: quoted (double quotes allow backslash
// escapes), single-quoted, or bare up to trailing white space.
std::string unquote(std::string_view value) {
  std::string out;
  if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
    const char quote = value.front();
    for (std::size_t i = 1; i < value.size(); ++i) {
      char c = value[i];
      if (c == quote) break;
      if (quote == '"' && c == '\\' && i + 1 < value.size()) c = value[++i];
      out += c;
    }
    return out;
  }
  while (!value.empty() && isBlank(value.back())) value.remove_suffix(1);
  return std::string(value);
}

// Without control characters and at most kMaximumNameBytes long, cut before a UTF-8
// continuation byte never inside a character.
std::string printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) continue;
    out += c;
  }
  if (out.size() > kMaximumNameBytes) {
    std::size_t end = kMaximumNameBytes;
    while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
    out.resize(end);
  }
  return out;
}

std::optional<std::string> readSmallRegularFile(const std::filesystem::path& path) {
  std::error_code error;
  // A FIFO or device in its place is never opened: the report must not block on it.
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMaximumFileBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

std::string kernelRelease() {
  utsname names{};
  if (::uname(&names) != 0) return {};
  return printable(names.release);
}

}  // namespace

std::string prettyNameFromOsRelease(std::string_view text) {
  std::string name;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    auto equals = line.find('=');
    if (equals == std::string_view::npos || line.substr(0, equals) != "PRETTY_NAME") continue;
    name = printable(unquote(line.substr(equals + 1)));
  }
  return name.empty() ? std::string(kDefaultName) : name;
}

OperatingSystemDescription operatingSystemDescription(std::span<const std::filesystem::path> osReleaseFiles) {
  OperatingSystemDescription description{std::string(kDefaultName), kernelRelease()};
  for (const auto& file : osReleaseFiles) {
    if (auto text = readSmallRegularFile(file)) {
      description.name = prettyNameFromOsRelease(*text);
      break;
    }
  }
  return description;
}

OperatingSystemDescription operatingSystemDescription() {
  static const std::filesystem::path files[] = {"/etc/os-release", "/usr/lib/os-release"};
  return operatingSystemDescription(files);
}

}  // namespace lq
