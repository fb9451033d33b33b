#pragma once
// Tables that give the cases of an enumeration their texts (raw values, error names), looked up
// both ways.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace lq {

template <class Enum, std::size_t N>
using NameTable = std::array<std::pair<Enum, std::string_view>, N>;

// Empty for a value the table does not hold.
template <class Enum, std::size_t N>
std::string_view nameIn(const NameTable<Enum, N>& table, Enum value) {
  for (const auto& [v, name] : table) {
    if (v == value) return name;
  }
  return {};
}

template <class Enum, std::size_t N>
std::optional<Enum> valueIn(const NameTable<Enum, N>& table, std::string_view name) {
  for (const auto& [v, text] : table) {
    if (text == name) return v;
  }
  return std::nullopt;
}

}  // namespace lq
