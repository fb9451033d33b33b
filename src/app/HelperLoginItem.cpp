#include "app/HelperLoginItem.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "diagnostics/HelperInformationBuilder.h"
#include "platform/AtomicFile.h"
#include "platform/Bundle.h"

namespace lq {

namespace desktop_entry {
namespace {

constexpr std::string_view kGroup = "[Desktop Entry]";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string quoteExecArgument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::optional<std::vector<std::string>> parseExec(std::string_view exec) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  while (i < exec.size()) {
    if (exec[i] == ' ') {
      ++i;
      continue;
    }
    std::string argument;
    bool quoted = false;
    while (i < exec.size() && (quoted || exec[i] != ' ')) {
      char c = exec[i++];
      if (c == '"') {
        quoted = !quoted;
      } else if (c == '\\') {
        // Only the four escapes, and only inside quotes.
        if (!quoted || i >= exec.size()) return std::nullopt;
        char next = exec[i++];
        if (next != '"' && next != '`' && next != '$' && next != '\\') return std::nullopt;
        argument += next;
      } else if (c == '%') {
        // "%%" is a percent sign; the field codes (%f, %u, ...) are not ours.
        if (i >= exec.size() || exec[i] != '%') return std::nullopt;
        ++i;
        argument += '%';
      } else {
        argument += c;
      }
    }
    if (quoted) return std::nullopt;
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

std::string escapeValue(std::string_view value) {
  std::string escaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '\n': escaped += "\\n"; break;
      case '\t': escaped += "\\t"; break;
      case '\r': escaped += "\\r"; break;
      case ' ': escaped += i == 0 ? "\\s" : " "; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::optional<std::string> unescapeValue(std::string_view value) {
  std::string plain;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      plain += value[i];
      continue;
    }
    if (++i >= value.size()) return std::nullopt;
    switch (value[i]) {
      case '\\': plain += '\\'; break;
      case 'n': plain += '\n'; break;
      case 't': plain += '\t'; break;
      case 'r': plain += '\r'; break;
      case 's': plain += ' '; break;
      // Lists use "\;"; keep it as written for the list's own reader.
      case ';': plain += "\\;"; break;
      default: return std::nullopt;
    }
  }
  return plain;
}

std::optional<std::map<std::string, std::string>> parse(std::string_view text) {
  std::map<std::string, std::string> entries;
  bool inGroup = false;
  bool sawGroup = false;
  bool sawAnyGroup = false;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return std::nullopt;
      inGroup = line == kGroup;
      sawGroup = sawGroup || inGroup;
      sawAnyGroup = true;
      continue;
    }
    auto equals = line.find('=');
    if (equals == std::string_view::npos || !sawAnyGroup) return std::nullopt;
    std::string_view key = trim(line.substr(0, equals));
    if (key.empty()) return std::nullopt;
    if (inGroup) entries.emplace(std::string(key), std::string(trim(line.substr(equals + 1))));
  }
  if (!sawGroup) return std::nullopt;
  return entries;
}

}  // namespace desktop_entry

namespace {

std::filesystem::path configHome() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".config";
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return std::filesystem::path(pw->pw_dir) / ".config";
  return "/";
}

}  // namespace

HelperLoginAutostartEntry::HelperLoginAutostartEntry(std::filesystem::path executable, std::filesystem::path entryPath,
                                                     std::string label, std::string displayName)
    : executable_(std::move(executable)),
      entryPath_(std::move(entryPath)),
      label_(std::move(label)),
      displayName_(std::move(displayName)) {}

HelperLoginAutostartEntry HelperLoginAutostartEntry::forThisProcess() {
  std::error_code ec;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto& identifier = Bundle::main().bundleIdentifier();
  std::string label =
      (identifier ? *identifier : std::string(HelperInformationBuilder::productIdentifier())) + ".login";
  auto path = defaultEntryPath(label);
  return HelperLoginAutostartEntry(std::move(executable), std::move(path), std::move(label),
                                   Bundle::main().infoString(info_keys::displayName).value_or("Lumiquill Helper"));
}

std::filesystem::path HelperLoginAutostartEntry::defaultEntryPath(std::string_view label) {
  return configHome() / "autostart" / (std::string(label) + ".desktop");
}

Result<std::optional<std::map<std::string, std::string>>, HelperLoginItemError> HelperLoginAutostartEntry::existing()
    const {
  using Found = std::optional<std::map<std::string, std::string>>;
  std::error_code ec;
  auto status = std::filesystem::symlink_status(entryPath_, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return HelperLoginItemError{HelperLoginItemError::Kind::unreadable, ec.value()};
  if (!std::filesystem::exists(status)) return Found();
  int error = 0;
  auto bytes = readWholeFileThroughOwnLink(entryPath_, &error);
  if (!bytes) return HelperLoginItemError{HelperLoginItemError::Kind::unreadable, error};
  const HelperLoginItemError foreign{HelperLoginItemError::Kind::foreignFile, 0, entryPath_};
  auto entries = desktop_entry::parse(asText(*bytes));
  if (!entries) return foreign;
  std::map<std::string, std::string> values;
  for (const auto& [key, raw] : *entries) {
    auto value = desktop_entry::unescapeValue(raw);
    if (!value) return foreign;
    values.emplace(key, std::move(*value));
  }
  auto label = values.find(std::string(labelKey));
  if (label == values.end() || label->second != label_) return foreign;
  return Found(std::move(values));
}

HelperLoginItemStatus HelperLoginAutostartEntry::status() const {
  auto found = existing();
  if (!found || !*found) return HelperLoginItemStatus::disabled;
  const auto& values = **found;
  if (auto hidden = values.find("Hidden"); hidden != values.end() && hidden->second == "true")
    return HelperLoginItemStatus::disabled;
  auto exec = values.find("Exec");
  if (exec == values.end()) return HelperLoginItemStatus::disabled;
  auto arguments = desktop_entry::parseExec(exec->second);
  if (!arguments || *arguments != std::vector<std::string>{executable_.string()})
    return HelperLoginItemStatus::disabled;
  return HelperLoginItemStatus::enabled;
}

std::string HelperLoginAutostartEntry::contents() const {
  using desktop_entry::escapeValue;
  return std::string("[Desktop Entry]\n") + "Type=Application\n" + "Name=" + escapeValue(displayName_) + "\n" +
         "Exec=" + escapeValue(desktop_entry::quoteExecArgument(executable_.string())) + "\n" + std::string(labelKey) +
         "=" + escapeValue(label_) + "\n";
}

Result<void, HelperLoginItemError> HelperLoginAutostartEntry::setEnabled(bool enabled) {
  // The user's link stays: writing would replace it with a file, and writing through it would
  // change the file their tools keep.
  std::error_code ec;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(entryPath_, ec)))
    return HelperLoginItemError{HelperLoginItemError::Kind::linkedEntry, 0, entryPath_,
                                std::filesystem::read_symlink(entryPath_, ec)};
  auto found = existing();
  if (!found) return found.error();
  if (enabled) {
    std::error_code ec;
    std::filesystem::create_directories(entryPath_.parent_path(), ec);
    if (ec) return HelperLoginItemError{HelperLoginItemError::Kind::directoryFailed, ec.value()};
    AtomicWriteOptions options;
    options.mode = 0644;
    if (int error = atomicWriteFile(entryPath_, asBytes(contents()), options); error != 0)
      return HelperLoginItemError{HelperLoginItemError::Kind::writeFailed, error};
    return {};
  }
  if (!*found) return {};
  if (::unlink(entryPath_.c_str()) != 0) return HelperLoginItemError{HelperLoginItemError::Kind::removeFailed, errno};
  return {};
}

}  // namespace lq
