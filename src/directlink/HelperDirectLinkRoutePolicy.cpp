#include "directlink/HelperDirectLinkRoutePolicy.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>

namespace lq {
namespace {

using Rejection = HelperDirectLinkRouteRejection;

constexpr std::array<std::string_view, 7> rejectionRawValues = {
    "pathUnsatisfied",
    "endpointMissing",
    "forbiddenInterfaceInUse",
    "requiredInterfaceMissing",
    "requiredInterfaceKindNotAllowed",
    "requiredInterfaceNotProven",
    "requiredInterfaceKindUnused",
};

}  // namespace

std::string_view rawValue(HelperDirectLinkRouteRejection rejection) {
  return rejectionRawValues[static_cast<std::size_t>(rejection)];
}

std::optional<HelperDirectLinkRouteRejection> HelperDirectLinkRoutePolicy::validate(
    const HelperDirectLinkPathSnapshot& path, std::string_view requiredInterfaceName) {
  if (!path.isSatisfied) return Rejection::pathUnsatisfied;
  if (!path.hasLocalEndpoint || !path.hasRemoteEndpoint) return Rejection::endpointMissing;
  if (path.usedKinds.intersects(forbiddenKinds)) return Rejection::forbiddenInterfaceInUse;
  // Only the first interface of that name is judged.
  auto required = std::find_if(path.interfaces.begin(), path.interfaces.end(),
                               [&](const auto& evidence) { return evidence.name == requiredInterfaceName; });
  if (required == path.interfaces.end()) return Rejection::requiredInterfaceMissing;
  if (!directLinkKinds.contains(required->kind)) return Rejection::requiredInterfaceKindNotAllowed;
  if (!required->directLinkProven) return Rejection::requiredInterfaceNotProven;
  if (!path.usedKinds.contains(required->kind)) return Rejection::requiredInterfaceKindUnused;
  return std::nullopt;
}

std::optional<HelperDirectLinkInterfaceEvidence> HelperDirectLinkRoutePolicy::selectProvenInterface(
    std::span<const HelperDirectLinkInterfaceEvidence> interfaces) {
  // Per name, the qualifying kind whose raw value sorts first; names in byte order.
  std::map<std::string, HelperDirectLinkInterfaceKind, std::less<>> candidates;
  for (const auto& evidence : interfaces) {
    if (!evidence.directLinkProven || !directLinkKinds.contains(evidence.kind)) continue;
    auto [it, inserted] = candidates.try_emplace(evidence.name, evidence.kind);
    if (!inserted && rawValue(evidence.kind) < rawValue(it->second)) it->second = evidence.kind;
  }
  if (candidates.empty()) return std::nullopt;
  const auto& [name, kind] = *candidates.begin();
  return HelperDirectLinkInterfaceEvidence{name, kind, true};
}

}  // namespace lq
