#pragma once
// The settings coordinator's read model: what the menu shows of the wireless side. Plain
// values, equal when every field is equal; made on the main thread, readable anywhere.

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/HelperLogicalDevice.h"
#include "devices/HelperWirelessPeer.h"
#include "platform/Bytes.h"
#include "platform/Date.h"
#include "platform/Uuid.h"

namespace lq {

// An open pairing window. Its identifier (random per window) goes into the QR payload.
struct HelperPairingWindow {
  Uuid id;
  Date expiresAt;  // opening time + the window's duration (120 s)

  bool operator==(const HelperPairingWindow&) const = default;
};

struct HelperWirelessSnapshot {
  bool isEnabled = false;                            // the wireless preference
  std::optional<HelperPairingWindow> pairingWindow;  // always none while wireless is off
  std::vector<HelperWirelessPeer> wirelessPeers;     // trusted Apps, by reference
  std::vector<HelperLogicalDevice> logicalDevices;   // the device menu's rows, in order
  std::optional<Bytes> selectedDeviceIdentityID;     // 32 bytes

  bool operator==(const HelperWirelessSnapshot&) const = default;
};

std::ostream& operator<<(std::ostream& out, const HelperPairingWindow& window);

}  // namespace lq
