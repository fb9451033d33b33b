#include "wireless/NetworkWirelessLANParameters.h"

namespace lq {

const std::set<net::InterfaceType>& NetworkWirelessLANParameters::prohibitedInterfaceTypes() {
  // Never destroyed: listener queues may still read it while the process exits.
  static const auto* types = new std::set<net::InterfaceType>{net::InterfaceType::cellular};
  return *types;
}

net::Parameters NetworkWirelessLANParameters::make(std::shared_ptr<const net::TlsOptions> tls,
                                                   const std::optional<net::Interface>& requiredInterface,
                                                   bool includePeerToPeer) {
  net::Parameters parameters;
  parameters.tls = std::move(tls);
  parameters.prohibitedInterfaceTypes = prohibitedInterfaceTypes();
  parameters.requiredInterface = requiredInterface;
  parameters.includePeerToPeer = includePeerToPeer && !requiredInterface;
  return parameters;
}

}  // namespace lq
