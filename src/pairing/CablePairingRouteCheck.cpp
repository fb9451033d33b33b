#include "pairing/CablePairingRouteCheck.h"

#include <algorithm>
#include <optional>
#include <string>
#include <variant>

namespace lq {
namespace {

const net::HostPort* hostPort(const std::optional<net::Endpoint>& endpoint) {
  return endpoint ? std::get_if<net::HostPort>(&*endpoint) : nullptr;
}

}  // namespace

bool CablePairingRouteCheck::accepts(const net::Path& path, const directlink::DirectLinkProbe& probe) {
  if (path.status != net::PathStatus::satisfied) return false;
  const net::HostPort* local = hostPort(path.localEndpoint);
  const net::HostPort* remote = hostPort(path.remoteEndpoint);
  if (!local || !remote) return false;
  if (!local->interfaceName || local->interfaceName->empty()) return false;
  const std::string& name = *local->interfaceName;
  if (remote->interfaceName != name) return false;
  auto used = std::ranges::find(path.availableInterfaces, name, &net::Interface::name);
  if (used == path.availableInterfaces.end() || !path.usesInterfaceType(used->type)) return false;
  for (auto type : {net::InterfaceType::wifi, net::InterfaceType::cellular, net::InterfaceType::loopback})
    if (path.usesInterfaceType(type)) return false;
  return probe.isDirectLink(name);
}

CablePairingRouteCheck::RouteVerifier CablePairingRouteCheck::verifier(
    std::shared_ptr<const directlink::DirectLinkProbe> probe) {
  return [probe = std::move(probe)](const net::Path& path) { return probe && accepts(path, *probe); };
}

CablePairingRouteCheck::RouteVerifier CablePairingRouteCheck::systemVerifier() {
  return [](const net::Path& path) { return accepts(path, directlink::systemDirectLinkProbe()); };
}

}  // namespace lq
