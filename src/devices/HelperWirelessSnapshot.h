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
#include "identity/TrustStoreError.h"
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

// The trust store could not be read: no App is listed, and none can connect or pair, until it
// reads again. The store's file is left as it is, for the user to restore or move away.
struct HelperTrustStoreFault {
  TrustStoreError error;
  std::optional<std::string> location;  // the store's file, when the store can say

  bool operator==(const HelperTrustStoreFault&) const = default;
};

struct HelperWirelessSnapshot {
  bool isEnabled = false;                            // the wireless preference
  std::optional<HelperPairingWindow> pairingWindow;  // always none while wireless is off
  std::vector<HelperWirelessPeer> wirelessPeers;     // trusted Apps, by reference
  std::vector<HelperLogicalDevice> logicalDevices;   // the device menu's rows, in order
  std::optional<Bytes> selectedDeviceIdentityID;     // 32 bytes
  // Set whenever the trust store's records could not be read (also while wireless is off).
  std::optional<HelperTrustStoreFault> trustStoreFault;
  // Wireless is on, but its service stopped after a failure of its own and waits for the
  // user's next toggle (or a network change) to be tried again: the failure, as logged.
  std::optional<std::string> serviceFailure;

  bool operator==(const HelperWirelessSnapshot&) const = default;
};

std::ostream& operator<<(std::ostream& out, const HelperPairingWindow& window);
std::ostream& operator<<(std::ostream& out, const HelperTrustStoreFault& fault);

}  // namespace lq
