#pragma once
// Where a connection goes or comes from: a host and port, or a DNS-SD service instance.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace lq::net {

struct HostPort {
  // A numeric address (IPv4 or IPv6, without brackets) or a host name.
  std::string host;
  std::uint16_t port = 0;
  // The interface the address is reached on (a scoped address), when known.
  std::optional<std::string> interfaceName;

  bool operator==(const HostPort&) const = default;
};

struct ServiceEndpoint {
  std::string name;    // instance name, e.g. "Phone"
  std::string type;    // e.g. "_lumiquill._tcp"
  std::string domain;  // e.g. "local."
  // The interface the service was seen on; resolving is limited to it when set.
  std::optional<std::string> interfaceName;

  bool operator==(const ServiceEndpoint&) const = default;
};

using Endpoint = std::variant<HostPort, ServiceEndpoint>;

// "192.0.2.1:80", "[fe80::1%eth0]:80", "name.type.domain" (service endpoints, with "%if" when
// bound to an interface).
std::string describe(const Endpoint& endpoint);

}  // namespace lq::net
