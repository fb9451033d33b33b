#pragma once
// QR code symbols as a matrix of modules, for a toolkit layer to draw (libqrencode behind
// it). Pure functions and values: safe from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lq::qr {

enum class ErrorCorrection { low, medium, quartile, high };

// A square symbol without its quiet zone: whoever draws it leaves at least
// `kQuietZoneModules` light modules on every side.
class ModuleMatrix {
 public:
  static constexpr int kQuietZoneModules = 4;

  ModuleMatrix(int size, std::vector<bool> dark) : size_(size), dark_(std::move(dark)) {}

  // Modules per side (21 for version 1, 4 more per version).
  int size() const { return size_; }
  // The symbol version, 1 to 40.
  int version() const { return (size_ - 17) / 4; }
  // True for a dark module; x runs left to right, y top to bottom, both from 0.
  // REQUIRES: 0 <= x, y < size().
  bool isDark(int x, int y) const { return dark_[static_cast<std::size_t>(y) * size_ + x]; }

  bool operator==(const ModuleMatrix&) const = default;

 private:
  int size_;
  std::vector<bool> dark_;
};

// The smallest symbol that holds `bytes` in byte mode at `level`; nothing for no bytes or
// more than a version-40 symbol holds.
std::optional<ModuleMatrix> encode(std::string_view bytes, ErrorCorrection level);

}  // namespace lq::qr
