#pragma once
// How many pairing candidates a pairing window (or the recovery listener) still admits: one
// candidate at a time; a newcomer while it runs, and every failed ceremony, count as
// failures; the fifth failure or the first success closes the budget for good.
// A plain value that its owner changes on its own thread.

namespace lq {

enum class PairingAttemptAdmission { admitted, rejected, closed };

struct PairingAttemptBudget {
  static constexpr int kMaximumFailures = 5;

  int failures = 0;
  bool candidateActive = false;
  bool isClosed = false;

  // Asked for every new pairing connection.
  PairingAttemptAdmission begin();
  // The admitted candidate's ceremony has ended. A closed budget admits nobody: its owner
  // ends the window or stops listening.
  void finishAttempt(bool succeeded);

  bool operator==(const PairingAttemptBudget&) const = default;
};

}  // namespace lq
