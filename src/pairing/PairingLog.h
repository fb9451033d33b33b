#pragma once
// The pairing subsystem's unified-log category, "Pairing": the trust writes of the ceremonies
// and the steps of the pairing window's security-code sheet. Cable-assisted pairing logs under
// its own category (CablePairingLog).

#include "diagnostics/StartupDiagnostics.h"
#include "platform/Logger.h"

namespace lq {

// Made once on first use from any thread, then immutable; never destroyed, as session queues
// and the main queue may still log while the process exits.
inline const Logger& pairingLogger() {
  static const auto* value = new Logger(StartupDiagnostics::subsystem(), "Pairing");
  return *value;
}

}  // namespace lq
