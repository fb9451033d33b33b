#include "directlink/HelperDirectLinkRetryState.h"

#include <array>

namespace lq {
namespace {

using Reason = HelperSessionDiagnosticReason;

enum class Eligibility { never, always, afterActiveSessionOnly };

// By reason, in the reasons' declaration order. The peer going away or the transport failing is
// worth another try; a heartbeat that stopped only once a session had run; a failure of the
// session itself (handshake, parsing, sequence, input) or of our own side never.
constexpr std::array<Eligibility, HelperSessionDiagnosticReason::unknown + 1> eligibility = {
    Eligibility::never,                   // handshakeTimeout
    Eligibility::afterActiveSessionOnly,  // heartbeatTimeout
    Eligibility::never,                   // parser
    Eligibility::never,                   // sequence
    Eligibility::never,                   // unexpected
    Eligibility::never,                   // inputEngine
    Eligibility::always,                  // peerReceiveEnd
    Eligibility::always,                  // peerDisconnect
    Eligibility::always,                  // transportFailed
    Eligibility::never,                   // path
    Eligibility::never,                   // write
    Eligibility::never,                   // queue
    Eligibility::never,                   // stopped
    Eligibility::never,                   // unknown
};

}  // namespace

std::optional<HelperDirectLinkRetryPlan> HelperDirectLinkRetryState::retryPlan(HelperSessionDiagnosticReason reason,
                                                                               const std::string& endpointKey,
                                                                               bool afterActiveSession) {
  switch (eligibility[static_cast<std::size_t>(HelperSessionDiagnosticReason::Case(reason))]) {
    case Eligibility::never: return std::nullopt;
    case Eligibility::afterActiveSessionOnly:
      if (!afterActiveSession) return std::nullopt;
      break;
    case Eligibility::always: break;
  }
  auto it = attemptsByEndpoint.find(endpointKey);
  const int attempt = (it == attemptsByEndpoint.end() ? 0 : it->second) + 1;
  if (attempt > maximumAttempts) return std::nullopt;
  attemptsByEndpoint[endpointKey] = attempt;
  return HelperDirectLinkRetryPlan{endpointKey, attempt, 125 << attempt};
}

void HelperDirectLinkRetryState::didBecomeActive(const std::string& endpointKey) {
  attemptsByEndpoint.erase(endpointKey);
}

void HelperDirectLinkRetryState::retainDiscoveredEndpoints(const std::set<std::string, std::less<>>& discoveredKeys) {
  std::erase_if(attemptsByEndpoint, [&](const auto& entry) { return !discoveredKeys.contains(entry.first); });
}

}  // namespace lq
