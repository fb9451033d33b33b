#pragma once
// The connection parameters of the LAN and AWDL listeners (and of the pairing listeners).

#include <memory>
#include <optional>
#include <set>

#include "platform/net/Interface.h"
#include "platform/net/Parameters.h"
#include "platform/net/Tls.h"

namespace lq {

class NetworkWirelessLANParameters {
 public:
  NetworkWirelessLANParameters() = delete;

  // Interface types these connections never use: cellular only. Made once, on first use.
  static const std::set<net::InterfaceType>& prohibitedInterfaceTypes();

  // TLS over TCP with default TCP options when `tls` is given, plain TCP otherwise; cellular
  // prohibited; bound to `requiredInterface` when given; peer-to-peer only when asked for and
  // no interface is required.
  static net::Parameters make(std::shared_ptr<const net::TlsOptions> tls,
                              const std::optional<net::Interface>& requiredInterface, bool includePeerToPeer);
};

}  // namespace lq
