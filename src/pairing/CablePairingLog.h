#pragma once
// The unified-log lines of cable-assisted pairing: category "CablePairing", subsystem the
// helper's bundle identifier ("Lumiquill" when it has none).

#include <string>
#include <string_view>

#include "platform/Bundle.h"
#include "platform/Logger.h"

namespace lq {

class CablePairingLog {
 public:
  CablePairingLog() = delete;

  static constexpr std::string_view category = "CablePairing";

  // The logger, made once on first use from any thread, then immutable.
  static const Logger& logger();
  // The subsystem a given bundle gives it.
  static std::string subsystemFor(const Bundle& bundle);

  // The cable-assisted listener's stages.
  static constexpr std::string_view listenerStart = "cable.pair helper stage=listener_start";
  static constexpr std::string_view listenerReady = "cable.pair helper stage=listener_ready";
  static constexpr std::string_view listenerFailed = "cable.pair helper stage=listener_failed";
  static constexpr std::string_view connectionAccepted = "cable.pair helper stage=connection_accepted";
  static constexpr std::string_view transportReady = "cable.pair helper stage=transport_ready";
  static constexpr std::string_view routeRejected = "cable.pair helper stage=route_rejected";
  static constexpr std::string_view tlsProfileRejected = "cable.pair helper stage=tls_profile_rejected";
  static constexpr std::string_view identityOrBootstrapRejected =
      "cable.pair helper stage=identity_or_bootstrap_rejected";
  static constexpr std::string_view bootstrapSending = "cable.pair helper stage=bootstrap_sending";
  static constexpr std::string_view ceremonyStart = "cable.pair helper stage=ceremony_start";
};

}  // namespace lq
