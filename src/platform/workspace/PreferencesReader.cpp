#include "platform/workspace/PreferencesReader.h"

#include <cmath>

namespace lq::workspace {

bool PreferenceValue::isNumber() const { return number().has_value(); }

std::optional<double> PreferenceValue::number() const {
  if (const bool* b = as<bool>()) return *b ? 1.0 : 0.0;
  if (const std::int64_t* i = as<std::int64_t>()) return static_cast<double>(*i);
  if (const double* d = as<double>()) return *d;
  return std::nullopt;
}

std::optional<std::int64_t> PreferenceValue::integer() const {
  if (const bool* b = as<bool>()) return *b ? 1 : 0;
  if (const std::int64_t* i = as<std::int64_t>()) return *i;
  if (const double* d = as<double>()) {
    // Only reals that are whole and within the 64-bit range.
    if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= -9.2e18 && *d <= 9.2e18) return static_cast<std::int64_t>(*d);
  }
  return std::nullopt;
}

const PreferenceValue* PreferenceValue::find(std::string_view key) const {
  const Dictionary* dictionary = as<Dictionary>();
  if (!dictionary) return nullptr;
  auto it = dictionary->find(key);
  return it == dictionary->end() ? nullptr : &it->second;
}

}  // namespace lq::workspace
