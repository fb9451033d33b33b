#pragma once
// Which security-code decision the pairing window is showing: at most one attempt at a time.
// A plain value, used on the main thread by the window that owns it.

#include <optional>

#include "platform/Uuid.h"

namespace lq {

struct HelperPairingApprovalState {
  std::optional<Uuid> current;

  // Starts showing `attempt` when nothing is shown; false (and no change) otherwise, also for
  // the attempt already shown.
  bool begin(const Uuid& attempt) {
    if (current) return false;
    current = attempt;
    return true;
  }
  bool matches(const Uuid& attempt) const { return current == attempt; }
  // Stops showing `attempt`; false (and no change) when it is not the one shown, so a
  // decision completes exactly once whichever way it ends.
  bool finish(const Uuid& attempt) {
    if (current != attempt) return false;
    current.reset();
    return true;
  }
};

}  // namespace lq
