#pragma once
// Launch at login. On this platform the helper starts at login through an XDG autostart entry:
// "$XDG_CONFIG_HOME/autostart/<label>.desktop" ($HOME/.config when XDG_CONFIG_HOME is unset or
// not absolute), where the label is the bundle identifier followed by ".login". The entry is
// ours when its key "X-Lumiquill-Login-Label" holds the label; a file without it (another
// program's, or one the user wrote) is never changed or removed, and every change then fails.
// The entry is enabled when it is ours, not hidden ("Hidden=true") and its command is this
// program's absolute path alone. An entry that is the user's own symbolic link (a dotfile
// manager keeps the real file elsewhere) is read through the link but never changed: replacing
// or rewriting it would undo what the user's tools keep, so every change then fails and says so.
//
// Main thread only; every call reads or writes the file synchronously.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Result.h"

namespace lq {

enum class HelperLoginItemStatus { disabled, enabled, requiresApproval };

struct HelperLoginItemError {
  enum class Kind {
    // The file belongs to someone else (not ours, or not an entry at all).
    foreignFile,
    // The entry is a symbolic link (the user's own is read through); it is never changed.
    linkedEntry,
    unreadable,
    directoryFailed,
    writeFailed,
    removeFailed,
  };
  Kind kind;
  int errorNumber = 0;
  // For foreignFile and linkedEntry: the entry the helper leaves as it is, and for a link what
  // the link holds; the user is told both.
  std::filesystem::path entry;
  std::filesystem::path linkTarget;
  bool operator==(const HelperLoginItemError&) const = default;

  // The entry is there but the helper does not change it (a change cannot succeed until the
  // user changes the entry), as opposed to a failure that may pass.
  bool isEntryKept() const { return kind == Kind::foreignFile || kind == Kind::linkedEntry; }
};

class HelperLoginItemManaging {
 public:
  virtual ~HelperLoginItemManaging() = default;
  virtual HelperLoginItemStatus status() const = 0;
  virtual Result<void, HelperLoginItemError> setEnabled(bool enabled) = 0;
};

// The autostart entry. A value; copies refer to the same file.
class HelperLoginAutostartEntry final : public HelperLoginItemManaging {
 public:
  // The key that marks an entry as ours, holding the label.
  static constexpr std::string_view labelKey = "X-Lumiquill-Login-Label";

  HelperLoginAutostartEntry(std::filesystem::path executable, std::filesystem::path entryPath, std::string label,
                            std::string displayName);
  // The entry of the running helper: this executable, the default path, the main bundle's
  // identifier (or the build's) + ".login".
  static HelperLoginAutostartEntry forThisProcess();
  // "<config home>/autostart/<label>.desktop".
  static std::filesystem::path defaultEntryPath(std::string_view label);

  const std::filesystem::path& executable() const { return executable_; }
  const std::filesystem::path& entryPath() const { return entryPath_; }
  const std::string& label() const { return label_; }

  // The entry's keys of the "Desktop Entry" group (values unescaped) when the file is ours
  // (read through the user's own link); nothing when there is no file; an error when it cannot
  // be read (unreadable, also another user's link) or is not ours (foreignFile).
  Result<std::optional<std::map<std::string, std::string>>, HelperLoginItemError> existing() const;

  // Enabled or disabled (never requiresApproval); any error of existing() reads as disabled.
  HelperLoginItemStatus status() const override;
  // Enabling writes the whole entry atomically (an earlier entry of ours is replaced);
  // disabling removes an entry of ours and does nothing without one. A foreign file or the
  // user's own link fails both (foreignFile, linkedEntry) and stays as it is.
  Result<void, HelperLoginItemError> setEnabled(bool enabled) override;

  // The file's text for this entry.
  std::string contents() const;

 private:
  std::filesystem::path executable_;
  std::filesystem::path entryPath_;
  std::string label_;
  std::string displayName_;
};

// The login-item service of the running helper. On this platform it is the autostart entry
// alone: nothing asks the user for approval.
class HelperLoginItemService final : public HelperLoginItemManaging {
 public:
  explicit HelperLoginItemService(HelperLoginAutostartEntry entry = HelperLoginAutostartEntry::forThisProcess())
      : entry_(std::move(entry)) {}
  HelperLoginItemStatus status() const override { return entry_.status(); }
  Result<void, HelperLoginItemError> setEnabled(bool enabled) override { return entry_.setEnabled(enabled); }
  const HelperLoginAutostartEntry& entry() const { return entry_; }

 private:
  HelperLoginAutostartEntry entry_;
};

// Desktop Entry rules (the freedesktop.org Desktop Entry Specification).
namespace desktop_entry {
// One argument of an Exec key, quoted when it needs quoting: inside double quotes '"', '`',
// '$' and '\' are escaped with a backslash, and '%' is written "%%".
std::string quoteExecArgument(std::string_view argument);
// The arguments of an Exec value (after the value's own unescaping); nothing when the quoting
// is broken or a field code other than "%%" appears.
std::optional<std::vector<std::string>> parseExec(std::string_view exec);
// A value of type string as written in the file: '\' as "\\", and line feed, tab and carriage
// return as "\n", "\t", "\r"; a leading space as "\s".
std::string escapeValue(std::string_view value);
// The reverse; nothing for an unknown escape.
std::optional<std::string> unescapeValue(std::string_view value);
// The key/value pairs of the "[Desktop Entry]" group; nothing when the text is not a desktop
// entry (no such group, or a line that is neither a group, a comment, blank nor key=value).
std::optional<std::map<std::string, std::string>> parse(std::string_view text);
}  // namespace desktop_entry

}  // namespace lq
