#pragma once
// A 128-bit UUID; random ones are version 4 from the kernel's random source.

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lq {

class Uuid {
 public:
  using Storage = std::array<std::uint8_t, 16>;

  Uuid() = default;  // all zero
  explicit Uuid(const Storage& bytes) : bytes_(bytes) {}

  static Uuid random();
  // 8-4-4-4-12 hexadecimal digits with hyphens, either case; anything else gives nothing.
  static std::optional<Uuid> parse(std::string_view text);

  // Upper-case hexadecimal, 8-4-4-4-12 with hyphens.
  std::string string() const;
  const Storage& bytes() const { return bytes_; }

  auto operator<=>(const Uuid&) const = default;

 private:
  Storage bytes_{};
};

}  // namespace lq

template <>
struct std::hash<lq::Uuid> {
  std::size_t operator()(const lq::Uuid& u) const noexcept {
    std::size_t h = 0;
    for (auto b : u.bytes()) h = h * 131 + b;
    return h;
  }
};
