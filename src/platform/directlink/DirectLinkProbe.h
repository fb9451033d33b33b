#pragma once
// Whether a network interface is the USB cable's link to a phone or tablet.
//
// The cable carries plain TCP, so this answer is what keeps a host elsewhere on a network from
// passing for the App: an interface counts as a direct link only when the kernel says that a
// phone USB-networking driver drives it. The answer is asked afresh on every call (nothing is
// cached) and fails closed: an unknown name, a failed query or anything unexpected is "no".
// No setting or environment variable widens it; tests hand the code under test a fake probe.

#include <cstddef>
#include <string_view>

namespace lq::directlink {

enum class DirectLinkProbeAnswer {
  directLink,     // the kernel reports a phone USB-networking driver on the interface
  notDirectLink,  // it reports another driver, or the name cannot name an interface
  queryFailed,    // the kernel could not be asked (no socket, no such interface, ...)
};

// Contract: callable from any thread, reentrant; every call asks anew and shares nothing with
// another call. Only `directLink` proves an interface.
class DirectLinkProbe {
 public:
  virtual ~DirectLinkProbe() = default;
  virtual DirectLinkProbeAnswer probe(std::string_view interfaceName) const = 0;

  bool isDirectLink(std::string_view interfaceName) const {
    return probe(interfaceName) == DirectLinkProbeAnswer::directLink;
  }
};

// The kernel's answer: the interface's driver (ethtool driver information) must be on the
// fixed allow-list of phone USB-networking drivers. Names longer than an interface name can be
// (15 bytes) are refused rather than shortened, so the answer is always about the name asked.
const DirectLinkProbe& systemDirectLinkProbe();

// The allow-list itself, exposed so that the decision can be tested without a phone.
bool isPhoneUsbNetworkingDriver(std::string_view driverName);

// Longest interface name the kernel knows (IFNAMSIZ without the terminating NUL).
inline constexpr std::size_t maximumInterfaceNameLength = 15;

}  // namespace lq::directlink

// The same probe for C callers: 1 when `interfaceName` (NUL-terminated) is a direct link, 0
// otherwise, also for a null pointer, an empty name or any failure. Any thread.
extern "C" int lumiquill_helper_is_direct_link_interface(const char* interfaceName);
