#include "pairing/RecoveryListenerAdmissionPolicy.h"

namespace lq {

void RecoveryListenerAdmissionPolicy::forgetOldFailures(std::uint64_t nowMicros) {
  const auto window = static_cast<std::uint64_t>(std::chrono::microseconds(kFailureWindow).count());
  while (!preauthenticationFailures.empty() && nowMicros - preauthenticationFailures.front() >= window)
    preauthenticationFailures.pop_front();
}

bool RecoveryListenerAdmissionPolicy::beginPreauthentication(std::uint64_t nowMicros) {
  forgetOldFailures(nowMicros);
  if (preauthenticationActive || preauthenticationFailures.size() > kMaximumRecentFailures) return false;
  preauthenticationActive = true;
  return true;
}

void RecoveryListenerAdmissionPolicy::preauthenticationSucceeded(std::uint64_t nowMicros) {
  preauthenticationActive = false;
  forgetOldFailures(nowMicros);
}

void RecoveryListenerAdmissionPolicy::countPreauthenticationFailure(std::uint64_t nowMicros) {
  if (!preauthenticationActive) return;
  preauthenticationActive = false;
  forgetOldFailures(nowMicros);
  preauthenticationFailures.push_back(nowMicros);
}

void RecoveryListenerAdmissionPolicy::close() {
  preauthenticationActive = false;
  ceremonyBudget.candidateActive = false;
  ceremonyBudget.isClosed = true;
}

}  // namespace lq
