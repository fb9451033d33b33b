#pragma once
// The fixed description of the wireless service that the service lifecycle hands to the
// network runtime. A default-made value is the one configuration the helper uses.

#include <string>

namespace lq {

// The TLS profile the service promises; the options actually applied are fixed by
// NetworkWirelessTLSOptions and have the same values.
struct WirelessTLSProfile {
  std::string minimumTLSVersion = "TLSv1.3";
  bool allowsEarlyData = false;
  bool requiresMutualAuthentication = true;

  bool operator==(const WirelessTLSProfile&) const = default;
};

struct HelperWirelessServiceConfiguration {
  std::string serviceType = "_lumiquill-wifi._tcp";
  std::string serviceDomain = "local.";
  // Instance name of the pairing-window listener.
  std::string pairingServiceName = "Lumiquill Pairing";
  WirelessTLSProfile tlsProfile;

  bool operator==(const HelperWirelessServiceConfiguration&) const = default;
};

}  // namespace lq
