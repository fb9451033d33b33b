#include "platform/net/Endpoint.h"

namespace lq::net {

std::string describe(const Endpoint& endpoint) {
  if (const auto* hp = std::get_if<HostPort>(&endpoint)) {
    std::string host = hp->host;
    if (hp->interfaceName && host.find(':') != std::string::npos) host += "%" + *hp->interfaceName;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return host + ":" + std::to_string(hp->port);
  }
  const auto& s = std::get<ServiceEndpoint>(endpoint);
  std::string text = s.name + "." + s.type + "." + s.domain;
  if (s.interfaceName) text += "%" + *s.interfaceName;
  return text;
}

}  // namespace lq::net
