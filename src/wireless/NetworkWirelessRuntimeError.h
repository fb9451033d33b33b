#pragma once
// The errors of the wireless transports and the pairing listeners.

#include <string>
#include <string_view>
#include <variant>

#include "platform/net/NetError.h"

namespace lq {

enum class NetworkWirelessRuntimeError {
  alreadyStarted,
  endpointUnavailable,
  identityUnavailable,
  invalidIdentity,
  peerCredentialUnavailable,
  peerRejected,
  earlyDataAccepted,
  cancelled,
  failed,
};

// The case name, e.g. "peerRejected".
std::string_view networkWirelessRuntimeErrorName(NetworkWirelessRuntimeError error);

// Why a stream ended or an operation on it failed: one of ours, or the network's.
using StreamError = std::variant<NetworkWirelessRuntimeError, net::NetError>;

// "failed", "peerRejected", ... or the network error's description.
std::string describe(const StreamError& error);

}  // namespace lq
