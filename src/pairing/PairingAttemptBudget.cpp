#include "pairing/PairingAttemptBudget.h"

namespace lq {

PairingAttemptAdmission PairingAttemptBudget::begin() {
  if (isClosed) return PairingAttemptAdmission::closed;
  if (candidateActive) {
    if (++failures < kMaximumFailures) return PairingAttemptAdmission::rejected;
    isClosed = true;
    candidateActive = false;
    return PairingAttemptAdmission::closed;
  }
  candidateActive = true;
  return PairingAttemptAdmission::admitted;
}

void PairingAttemptBudget::finishAttempt(bool succeeded) {
  if (!candidateActive || isClosed) return;
  candidateActive = false;
  if (succeeded) {
    isClosed = true;
  } else if (++failures >= kMaximumFailures) {
    isClosed = true;
  }
}

}  // namespace lq
