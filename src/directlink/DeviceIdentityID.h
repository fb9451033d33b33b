#pragma once
// The identity of an App: the SHA-256 of its 65-byte uncompressed P-256 public key. Device
// selection, standby decisions and trust look-ups all compare these 32 bytes.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/Bytes.h"

namespace lq {

class DeviceIdentityID {
 public:
  static constexpr std::size_t length = 32;
  using Storage = std::array<std::uint8_t, length>;

  // Nothing unless `bytes` holds exactly 32 bytes.
  static std::optional<DeviceIdentityID> fromBytes(ByteView bytes) {
    if (bytes.size() != length) return std::nullopt;
    DeviceIdentityID id;
    std::copy(bytes.begin(), bytes.end(), id.bytes_.begin());
    return id;
  }

  ByteView bytes() const { return bytes_; }
  Bytes toBytes() const { return Bytes(bytes_.begin(), bytes_.end()); }

  auto operator<=>(const DeviceIdentityID&) const = default;

 private:
  DeviceIdentityID() = default;
  Storage bytes_{};
};

}  // namespace lq

template <>
struct std::hash<lq::DeviceIdentityID> {
  std::size_t operator()(const lq::DeviceIdentityID& id) const noexcept {
    // The bytes are a SHA-256 digest: any eight of them are already well mixed.
    std::size_t h = 0;
    for (std::size_t i = 0; i < sizeof h; ++i) h = (h << 8) | id.bytes()[i];
    return h;
  }
};
