#pragma once
// How a connection or listener may reach the network.

#include <memory>
#include <optional>
#include <set>

#include "platform/net/Endpoint.h"
#include "platform/net/Interface.h"
#include "platform/net/Tls.h"

namespace lq::net {

struct Parameters {
  // TLS over TCP when set; plain TCP otherwise.
  std::shared_ptr<const TlsOptions> tls;
  // TCP_NODELAY.
  bool noDelay = false;
  // Only this interface may carry the traffic (SO_BINDTODEVICE, by name).
  std::optional<Interface> requiredInterface;
  // Traffic over an interface of these types is refused: an outbound connection waits, an
  // inbound one is closed before it is handed on.
  std::set<InterfaceType> prohibitedInterfaceTypes;
  // Peer-to-peer Wi-Fi (AWDL). Kept for the callers' logic; Linux has no such link.
  bool includePeerToPeer = false;
  // The local address (and port, 0 for any) to bind, e.g. 127.0.0.1 for loopback listeners.
  std::optional<HostPort> requiredLocalEndpoint;
};

}  // namespace lq::net
