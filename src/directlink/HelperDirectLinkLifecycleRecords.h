#pragma once
// Small plain records the cable connector keeps about discovery, standby probes and scheduled
// recoveries. They compare field by field; confine them to their owner's queue.

#include <cstdint>
#include <optional>

#include "platform/Bytes.h"

namespace lq {

// A standby probe's progress.
struct HelperDirectLinkStandbyLifecycle {
  enum class Phase { establishing, proving, acknowledging, authenticated, stopped };
  Phase phase = Phase::establishing;

  bool operator==(const HelperDirectLinkStandbyLifecycle&) const = default;
};

// The service browser: its generation (advanced on every start and stop, never back to 0) and
// whether discovery is on.
struct HelperDirectLinkBrowserLifecycle {
  std::uint64_t generation = 0;
  bool isRunning = false;

  bool operator==(const HelperDirectLinkBrowserLifecycle&) const = default;
};

// What a scheduled recovery was planned against; a recovery whose ticket no longer matches the
// connector's state is dropped.
struct HelperDirectLinkRecoveryTicket {
  std::uint64_t browserGeneration = 0;
  std::uint64_t connectionGeneration = 0;
  std::optional<Bytes> selectedIdentityID;

  bool operator==(const HelperDirectLinkRecoveryTicket&) const = default;
};

}  // namespace lq
