#include "platform/HostName.h"

#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>

namespace lq {
namespace {

constexpr std::string_view kPrettyHostNameKey = "PRETTY_HOSTNAME";
constexpr std::string_view kBlank = " \t\r";

std::string_view trimmed(std::string_view text) {
  auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

// The value of an environment-file assignment, its quotes and escapes resolved.
std::string unquoted(std::string_view value) {
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quote == '\'') {
      if (c == '\'')
        quote = 0;
      else
        out += c;
    } else if (c == '\\' && i + 1 < value.size()) {
      out += value[++i];
    } else if (quote == '"') {
      if (c == '"')
        quote = 0;
      else
        out += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> prettyHostNameFromMachineInfo(std::string_view text) {
  std::optional<std::string> found;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trimmed(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    auto equals = line.find('=');
    if (equals == std::string_view::npos || trimmed(line.substr(0, equals)) != kPrettyHostNameKey) continue;
    // The last assignment counts, as when the file is read by a shell.
    found = unquoted(trimmed(line.substr(equals + 1)));
  }
  if (!found || found->empty()) return std::nullopt;
  return found;
}

std::optional<std::string> prettyHostName(const std::filesystem::path& machineInfo) {
  std::ifstream file(machineInfo, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return prettyHostNameFromMachineInfo(text.str());
}

std::optional<std::string> processHostName() {
  std::array<char, 256> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0 || buffer[0] == '\0') return std::nullopt;
  return std::string(buffer.data());
}

}  // namespace lq
