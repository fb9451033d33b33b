#pragma once
// A table of user-visible texts: each key with one text per supported language, in the fixed
// language order of HelperLocalization::languages. Tables are constant data, made at compile
// time; look-up is by exact key.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <unordered_map>

namespace lq {

inline constexpr std::size_t kLanguageCount = 12;

using LocalizedTexts = std::array<std::string_view, kLanguageCount>;

struct LocalizedEntry {
  std::string_view key;
  LocalizedTexts texts;
};

class LocalizedTable {
 public:
  explicit LocalizedTable(std::span<const LocalizedEntry> entries);

  // The entry of `key`, or null.
  const LocalizedEntry* find(std::string_view key) const;
  std::span<const LocalizedEntry> entries() const { return entries_; }

 private:
  std::span<const LocalizedEntry> entries_;
  std::unordered_map<std::string_view, const LocalizedEntry*> index_;
};

}  // namespace lq
