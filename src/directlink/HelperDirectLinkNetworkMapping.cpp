#include "directlink/HelperDirectLinkNetworkMapping.h"

namespace lq {

HelperDirectLinkInterfaceKind helperDirectLinkInterfaceKind(net::InterfaceType type) {
  switch (type) {
    case net::InterfaceType::other: return HelperDirectLinkInterfaceKind::other;
    case net::InterfaceType::wifi: return HelperDirectLinkInterfaceKind::wifi;
    case net::InterfaceType::cellular: return HelperDirectLinkInterfaceKind::cellular;
    case net::InterfaceType::wiredEthernet: return HelperDirectLinkInterfaceKind::wiredEthernet;
    case net::InterfaceType::loopback: return HelperDirectLinkInterfaceKind::loopback;
  }
  return HelperDirectLinkInterfaceKind::unknown;
}

std::set<net::InterfaceType> netInterfaceTypes(HelperDirectLinkInterfaceKindSet kinds) {
  std::set<net::InterfaceType> types;
  for (auto kind : kinds.members()) {
    switch (kind) {
      case HelperDirectLinkInterfaceKind::wifi: types.insert(net::InterfaceType::wifi); break;
      case HelperDirectLinkInterfaceKind::cellular: types.insert(net::InterfaceType::cellular); break;
      case HelperDirectLinkInterfaceKind::wiredEthernet: types.insert(net::InterfaceType::wiredEthernet); break;
      case HelperDirectLinkInterfaceKind::loopback: types.insert(net::InterfaceType::loopback); break;
      case HelperDirectLinkInterfaceKind::other:
      case HelperDirectLinkInterfaceKind::unknown: types.insert(net::InterfaceType::other); break;
    }
  }
  return types;
}

HelperDirectLinkInterfaceEvidence interfaceEvidence(const net::Interface& interface,
                                                    const directlink::DirectLinkProbe& probe) {
  return {interface.name, helperDirectLinkInterfaceKind(interface.type), probe.isDirectLink(interface.name)};
}

HelperDirectLinkPathSnapshot makePathSnapshot(const net::Path& path, const directlink::DirectLinkProbe& probe) {
  HelperDirectLinkPathSnapshot snapshot;
  snapshot.isSatisfied = path.status == net::PathStatus::satisfied;
  snapshot.hasLocalEndpoint = path.localEndpoint.has_value();
  snapshot.hasRemoteEndpoint = path.remoteEndpoint.has_value();
  for (const auto& interface : path.availableInterfaces)
    snapshot.interfaces.push_back(interfaceEvidence(interface, probe));
  for (auto type : {net::InterfaceType::other, net::InterfaceType::wifi, net::InterfaceType::cellular,
                    net::InterfaceType::wiredEthernet, net::InterfaceType::loopback})
    if (path.usesInterfaceType(type)) snapshot.usedKinds.insert(helperDirectLinkInterfaceKind(type));
  return snapshot;
}

}  // namespace lq
