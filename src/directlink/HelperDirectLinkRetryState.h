#pragma once
// Retries planned per candidate key: each key at most three times, after 250, 500 and 1000 ms,
// until a session on it becomes active or the key leaves discovery. A plain value; confine it
// to its owner's queue.

#include <map>
#include <optional>
#include <set>
#include <string>

#include "diagnostics/HelperSessionDiagnosticReason.h"

namespace lq {

struct HelperDirectLinkRetryPlan {
  std::string endpointKey;
  int attempt = 0;            // 1, 2 or 3
  int delayMilliseconds = 0;  // 125 << attempt

  bool operator==(const HelperDirectLinkRetryPlan&) const = default;
};

struct HelperDirectLinkRetryState {
  static constexpr int maximumAttempts = 3;

  std::map<std::string, int, std::less<>> attemptsByEndpoint;

  // The next retry of `endpointKey` after a session ended for `reason`, counting it; nothing
  // (and no change) when the reason is not retried or the key has used its attempts.
  std::optional<HelperDirectLinkRetryPlan> retryPlan(HelperSessionDiagnosticReason reason,
                                                     const std::string& endpointKey, bool afterActiveSession);
  // A session on the key became active: its count starts over.
  void didBecomeActive(const std::string& endpointKey);
  // Forgets the counts of every key not in `discoveredKeys`.
  void retainDiscoveredEndpoints(const std::set<std::string, std::less<>>& discoveredKeys);

  bool operator==(const HelperDirectLinkRetryState&) const = default;
};

}  // namespace lq
