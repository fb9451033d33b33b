#include "wireless/NetworkWirelessRuntimeError.h"

namespace lq {

std::string_view networkWirelessRuntimeErrorName(NetworkWirelessRuntimeError error) {
  switch (error) {
    case NetworkWirelessRuntimeError::alreadyStarted: return "alreadyStarted";
    case NetworkWirelessRuntimeError::endpointUnavailable: return "endpointUnavailable";
    case NetworkWirelessRuntimeError::identityUnavailable: return "identityUnavailable";
    case NetworkWirelessRuntimeError::invalidIdentity: return "invalidIdentity";
    case NetworkWirelessRuntimeError::peerCredentialUnavailable: return "peerCredentialUnavailable";
    case NetworkWirelessRuntimeError::peerRejected: return "peerRejected";
    case NetworkWirelessRuntimeError::earlyDataAccepted: return "earlyDataAccepted";
    case NetworkWirelessRuntimeError::cancelled: return "cancelled";
    case NetworkWirelessRuntimeError::failed: return "failed";
  }
  return "failed";
}

std::string describe(const StreamError& error) {
  if (const auto* ours = std::get_if<NetworkWirelessRuntimeError>(&error))
    return std::string(networkWirelessRuntimeErrorName(*ours));
  return std::get<net::NetError>(error).description();
}

}  // namespace lq
