#pragma once
// What kind of link a network interface is, as the kernel describes it in sysfs.

#include <optional>
#include <string>
#include <string_view>

namespace lq::directlink {

enum class InterfaceType {
  other,          // anything below, e.g. a tunnel or a point-to-point link
  wifi,           // has a wireless/ (or phy80211) entry, or DEVTYPE=wlan
  cellular,       // DEVTYPE=wwan
  wiredEthernet,  // link type ARPHRD_ETHER and none of the above
  loopback,       // link type ARPHRD_LOOPBACK or the loopback flag
};

// Classifies `interfaceName` from `<sysfsNetRoot>/<name>/` (type, flags, uevent, wireless/).
// Gives nothing when the name cannot be an interface name (empty, over 15 bytes, "." or "..",
// or containing '/') or the interface's type cannot be read. Reads only; any thread. sysfs
// shows the network namespace it was mounted in, not the caller's.
std::optional<InterfaceType> interfaceTypeOf(std::string_view interfaceName,
                                             const std::string& sysfsNetRoot = "/sys/class/net");

}  // namespace lq::directlink
