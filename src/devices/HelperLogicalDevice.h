#pragma once
// The device menu's rows: trusted Apps and devices on proven cable routes, merged by identity;
// and the cable candidates behind the cable rows.

#include <iosfwd>
#include <optional>
#include <string>

#include "devices/HelperWirelessPeer.h"
#include "platform/Bytes.h"
#include "platform/Uuid.h"

namespace lq {

// One proven cable route and, once proven, its App's identity.
struct HelperCableCandidate {
  Uuid connectionID;  // the route identifier the cable connector made
  std::string displayName;
  std::optional<Bytes> deviceIdentityID;  // 32 bytes once the App's identity proof is verified

  bool operator==(const HelperCableCandidate&) const = default;
};

struct HelperLogicalDevice {
  std::optional<Bytes> deviceIdentityID;  // none: a cable device whose identity is not proven yet
  std::string reference;                  // the row's name
  bool isPaired = false;                  // a `trusted` record exists
  bool cableConnected = false;            // a cable candidate carries the identity (always for no identity)
  std::optional<HelperWirelessPeer::Status> wirelessStatus;  // none unless a paired App
  bool isSelected = false;

  bool operator==(const HelperLogicalDevice&) const = default;
};

std::ostream& operator<<(std::ostream& out, const HelperLogicalDevice& device);

}  // namespace lq
