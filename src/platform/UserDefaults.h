#pragma once
// User defaults: small typed settings in two domains. Reads look at the volatile argument
// domain first (values set for the life of the process), then at the persistent domain.
// Every operation is thread-safe; writes of the file-backed store reach the disk before
// set() returns.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Bytes.h"

namespace lq {

using DefaultsValue = std::variant<bool, std::int64_t, double, std::string, Bytes, std::vector<std::string>>;

class UserDefaults {
 public:
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;
  virtual ~UserDefaults() = default;

  // An in-memory store, for tests and for when no file can be used.
  static std::shared_ptr<UserDefaults> makeInMemory();
  // The JSON-file store at `path`. A file that cannot be parsed is logged and moved aside to
  // "<path>.corrupt-<date>" (never silently lost), and the store starts empty.
  static std::shared_ptr<UserDefaults> openFile(std::filesystem::path path);
  // "$XDG_CONFIG_HOME/<bundle identifier>/defaults.json" ($HOME/.config when unset).
  static std::filesystem::path defaultFilePath(std::string_view bundleIdentifier);

  // The standard user defaults of the process, installed at launch (or by a test); an
  // in-memory store until then.
  static std::shared_ptr<UserDefaults> standard();
  static void setStandard(std::shared_ptr<UserDefaults> defaults);

  std::optional<DefaultsValue> object(std::string_view key) const;
  bool contains(std::string_view key) const { return object(key).has_value(); }

  // Absent or of another kind gives false; numbers are true when not zero, texts when they
  // read "YES", "true" or a non-zero number (any case).
  bool boolValue(std::string_view key) const;
  // A boolean stored under the key, or nothing when absent or of another kind.
  std::optional<bool> storedBool(std::string_view key) const;
  // Numbers (and booleans as 0/1, numeric texts) convert; otherwise 0.
  std::int64_t integerValue(std::string_view key) const;
  double doubleValue(std::string_view key) const;
  // Only a stored text; nothing otherwise.
  std::optional<std::string> string(std::string_view key) const;
  std::optional<Bytes> data(std::string_view key) const;
  std::optional<std::vector<std::string>> stringArray(std::string_view key) const;
  // Every key of both domains.
  std::vector<std::string> keys() const;

  void set(std::string_view key, DefaultsValue value);
  void setBool(std::string_view key, bool v) { set(key, DefaultsValue{v}); }
  void setInteger(std::string_view key, std::int64_t v) { set(key, DefaultsValue{v}); }
  void setDouble(std::string_view key, double v) { set(key, DefaultsValue{v}); }
  void setString(std::string_view key, std::string v) { set(key, DefaultsValue{std::move(v)}); }
  void setData(std::string_view key, Bytes v) { set(key, DefaultsValue{std::move(v)}); }
  void setStringArray(std::string_view key, std::vector<std::string> v) { set(key, DefaultsValue{std::move(v)}); }
  void remove(std::string_view key);

  // The argument domain: overrides the persistent value for the life of the process and is
  // never written anywhere.
  void setArgument(std::string_view key, DefaultsValue value);
  void removeArgument(std::string_view key);

 protected:
  using Map = std::map<std::string, DefaultsValue, std::less<>>;
  explicit UserDefaults(Map initial) : persistent_(std::move(initial)) {}
  // Called with the whole persistent domain after each change, in order of the changes.
  virtual void persist(const Map& snapshot) = 0;

 private:
  void change(const std::function<bool(Map&)>& edit);

  mutable std::mutex mutex_;
  std::mutex writeMutex_;  // orders persist() calls; taken before mutex_
  Map persistent_;
  Map arguments_;
};

// The file format, shared with tests: a JSON object; data values are {"data": "<base64>"}.
std::string encodeDefaultsDocument(const std::map<std::string, DefaultsValue, std::less<>>& values);
std::optional<std::map<std::string, DefaultsValue, std::less<>>> decodeDefaultsDocument(std::string_view text);

}  // namespace lq
