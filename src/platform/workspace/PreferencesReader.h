#pragma once
// Other applications' stored preferences, read as untyped property-list values.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Bytes.h"

namespace lq::workspace {

// A property-list value: boolean, integer, real, text, data, array or dictionary.
class PreferenceValue {
 public:
  using Array = std::vector<PreferenceValue>;
  using Dictionary = std::map<std::string, PreferenceValue, std::less<>>;
  using Storage = std::variant<bool, std::int64_t, double, std::string, Bytes, Array, Dictionary>;

  PreferenceValue(bool v) : storage_(v) {}
  PreferenceValue(int v) : storage_(std::int64_t{v}) {}
  PreferenceValue(std::int64_t v) : storage_(v) {}
  PreferenceValue(double v) : storage_(v) {}
  PreferenceValue(const char* v) : storage_(std::string(v)) {}
  PreferenceValue(std::string v) : storage_(std::move(v)) {}
  PreferenceValue(Bytes v) : storage_(std::move(v)) {}
  PreferenceValue(Array v) : storage_(std::move(v)) {}
  PreferenceValue(Dictionary v) : storage_(std::move(v)) {}

  const Storage& storage() const { return storage_; }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&storage_);
  }
  // Booleans, integers and reals are numbers.
  bool isNumber() const;
  // A number as a real; nothing for other kinds.
  std::optional<double> number() const;
  // A number that is a whole number (a boolean counts as 0 or 1); nothing otherwise.
  std::optional<std::int64_t> integer() const;
  // A dictionary's value for `key`; null when this is no dictionary or has no such key.
  const PreferenceValue* find(std::string_view key) const;

  bool operator==(const PreferenceValue&) const = default;

 private:
  Storage storage_;
};

// Thread-safe.
class PreferencesReader {
 public:
  PreferencesReader() = default;
  PreferencesReader(const PreferencesReader&) = delete;
  PreferencesReader& operator=(const PreferencesReader&) = delete;
  virtual ~PreferencesReader() = default;

  // Brings `applicationDomain` up to date with its store, then returns its value for `key`;
  // nothing when there is none.
  virtual std::optional<PreferenceValue> copyAppValue(std::string_view key, std::string_view applicationDomain) = 0;
};

}  // namespace lq::workspace
