#include "localization/LocalizedTable.h"

namespace lq {

LocalizedTable::LocalizedTable(std::span<const LocalizedEntry> entries) : entries_(entries) {
  index_.reserve(entries.size());
  for (const auto& entry : entries) index_.emplace(entry.key, &entry);
}

const LocalizedEntry* LocalizedTable::find(std::string_view key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : it->second;
}

}  // namespace lq
