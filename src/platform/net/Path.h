#pragma once
// The route a connection currently takes: whether it is usable, over which interfaces, and
// between which endpoints.

#include <optional>
#include <set>
#include <vector>

#include "platform/net/Endpoint.h"
#include "platform/net/Interface.h"

namespace lq::net {

enum class PathStatus { satisfied, unsatisfied, requiresConnection };

struct Path {
  PathStatus status = PathStatus::unsatisfied;
  // The interfaces the route may use, in preference order.
  std::vector<Interface> availableInterfaces;
  // The interface types the route actually uses.
  std::set<InterfaceType> usedInterfaceTypes;
  std::optional<Endpoint> localEndpoint;
  std::optional<Endpoint> remoteEndpoint;

  bool usesInterfaceType(InterfaceType type) const { return usedInterfaceTypes.contains(type); }
  bool operator==(const Path&) const = default;
};

}  // namespace lq::net
