#pragma once
// Which interfaces and paths count as the cable's direct link. Pure functions of their
// arguments; any thread.

#include <optional>
#include <span>
#include <string_view>

#include "directlink/HelperDirectLinkInterfaceKind.h"

namespace lq {

// Why a path is not an acceptable direct-link route; declaration order is the order in which
// validation checks them, and the first that applies is the one reported. Raw value = name.
enum class HelperDirectLinkRouteRejection {
  pathUnsatisfied,
  endpointMissing,
  forbiddenInterfaceInUse,
  requiredInterfaceMissing,
  requiredInterfaceKindNotAllowed,
  requiredInterfaceNotProven,
  requiredInterfaceKindUnused,
};

std::string_view rawValue(HelperDirectLinkRouteRejection rejection);

struct HelperDirectLinkDiscoveryBootstrapPolicy {
  // Prohibited interface types of the cable's service browser.
  static constexpr HelperDirectLinkInterfaceKindSet prohibitedKinds{HelperDirectLinkInterfaceKind::wifi,
                                                                    HelperDirectLinkInterfaceKind::cellular,
                                                                    HelperDirectLinkInterfaceKind::loopback};
};

struct HelperDirectLinkAuthorizedConnectionPolicy {
  // Prohibited interface types of every cable connection.
  static constexpr HelperDirectLinkInterfaceKindSet prohibitedKinds{HelperDirectLinkInterfaceKind::wifi,
                                                                    HelperDirectLinkInterfaceKind::cellular,
                                                                    HelperDirectLinkInterfaceKind::loopback};
};

struct HelperDirectLinkRoutePolicy {
  // Kinds a validated path must not use: the connection's prohibited kinds and `unknown`.
  static constexpr HelperDirectLinkInterfaceKindSet forbiddenKinds =
      HelperDirectLinkAuthorizedConnectionPolicy::prohibitedKinds.united({HelperDirectLinkInterfaceKind::unknown});
  // Kinds a direct-link interface may have.
  static constexpr HelperDirectLinkInterfaceKindSet directLinkKinds{HelperDirectLinkInterfaceKind::other,
                                                                    HelperDirectLinkInterfaceKind::wiredEthernet};

  // Nothing when `path` is an acceptable route over the interface named `requiredInterfaceName`;
  // otherwise the first rejection that applies.
  static std::optional<HelperDirectLinkRouteRejection> validate(const HelperDirectLinkPathSnapshot& path,
                                                                std::string_view requiredInterfaceName);

  // The proven direct-link interface to use among one discovery result's interfaces: per name,
  // the proven entries of a direct-link kind (`other` preferred to `wiredEthernet`); of those
  // names the smallest in byte order. Nothing when no name qualifies.
  static std::optional<HelperDirectLinkInterfaceEvidence> selectProvenInterface(
      std::span<const HelperDirectLinkInterfaceEvidence> interfaces);
};

}  // namespace lq
