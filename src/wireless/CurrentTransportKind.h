#pragma once
// The link a stream runs over.

#include <array>
#include <optional>
#include <string_view>

namespace lq {

enum class CurrentTransportKind : int {
  usb = 0,        // the USB cable's direct link (reported by the cable side only)
  lan = 1,        // Wi-Fi LAN, and the answer of a terminated stream
  awdl = 2,       // peer-to-peer Wi-Fi
  bluetooth = 3,  // Bluetooth LE, through the loopback TLS relay
};

inline constexpr std::array<CurrentTransportKind, 4> kAllCurrentTransportKinds = {
    CurrentTransportKind::usb, CurrentTransportKind::lan, CurrentTransportKind::awdl, CurrentTransportKind::bluetooth};

// The kind with that raw value; nothing outside 0-3.
constexpr std::optional<CurrentTransportKind> currentTransportKindFromRawValue(int raw) {
  if (raw < 0 || raw > 3) return std::nullopt;
  return static_cast<CurrentTransportKind>(raw);
}

constexpr int rawValue(CurrentTransportKind kind) { return static_cast<int>(kind); }

// "usb", "lan", "awdl", "bluetooth".
constexpr std::string_view currentTransportKindName(CurrentTransportKind kind) {
  switch (kind) {
    case CurrentTransportKind::usb: return "usb";
    case CurrentTransportKind::lan: return "lan";
    case CurrentTransportKind::awdl: return "awdl";
    case CurrentTransportKind::bluetooth: return "bluetooth";
  }
  return "lan";
}

}  // namespace lq
