#pragma once
// Text raw values of plain enumerations, kept as one table per enumeration in declaration
// order: the case name is the text the system writes into logs and reports.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace lq {

template <class E, std::size_t N>
constexpr std::string_view rawValueIn(const std::array<std::string_view, N>& names, E value) {
  auto index = static_cast<std::size_t>(value);
  return index < N ? names[index] : std::string_view{};
}

// The case whose text equals `text` exactly, or nothing.
template <class E, std::size_t N>
constexpr std::optional<E> caseNamed(const std::array<std::string_view, N>& names, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace lq
