#pragma once
// How many Apps the recovery listener still lets try: a rate limit before authentication (at
// most five failures of connections that never matched a recoverable record within 15 s, and
// one such connection at a time) and the ceremony budget (one candidate at a time; five failed
// ceremonies or one success close it). A plain value that the listener changes on its queue;
// times are the clock's monotonic uptime, so a wall-clock change neither lifts nor prolongs
// the limit.

#include <chrono>
#include <cstdint>
#include <deque>

#include "pairing/PairingAttemptBudget.h"

namespace lq {

struct RecoveryListenerAdmissionPolicy {
  static constexpr std::chrono::seconds kFailureWindow{15};
  // More recent failures than this refuse every new connection.
  static constexpr std::size_t kMaximumRecentFailures = 4;

  // A connection is between its acceptance and the match of its certificate.
  bool preauthenticationActive = false;
  // When recent connections failed before that match (uptime microseconds, oldest first).
  std::deque<std::uint64_t> preauthenticationFailures;
  PairingAttemptBudget ceremonyBudget;

  // A new connection: refused (false, nothing recorded) while one is being authenticated or
  // more than four failures lie within the last 15 s; otherwise it becomes the one being
  // authenticated.
  bool beginPreauthentication(std::uint64_t nowMicros);
  // Its certificate matched a recoverable record: authentication ended without a failure.
  void preauthenticationSucceeded(std::uint64_t nowMicros);
  // The connection being authenticated failed; nothing when none is.
  void countPreauthenticationFailure(std::uint64_t nowMicros);

  // An authenticated App asks for a ceremony.
  PairingAttemptAdmission beginAuthenticatedCeremony() { return ceremonyBudget.begin(); }
  // The admitted candidate's ceremony failed before it was handed on, or was lost.
  void countCeremonyFailure() { ceremonyBudget.finishAttempt(false); }
  // stop(): nobody is being authenticated and the budget admits nobody until a fresh policy.
  void close();

  // Drops failure times 15 s old or older.
  void forgetOldFailures(std::uint64_t nowMicros);

  bool operator==(const RecoveryListenerAdmissionPolicy&) const = default;
};

}  // namespace lq
