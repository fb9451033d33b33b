#pragma once
// Progress and failure events of a pairing session, with the texts its owners log and count.

#include <optional>
#include <string_view>

namespace lq {

enum class PairingDiagnosticEvent {
  helloValidated,       // the hello passed every check and the writer exists
  bothSASDisplayed,     // the App shows its code too
  appConfirmed,         // the App reported matching codes
  helperAllowed,        // the local user allowed
  prepareFailed,        // writing the prepared record failed
  prepared,             // the prepared record was written
  activateFailed,       // activating the record failed
  activated,            // the record is trusted
  ackFailed,            // the metadata exchange or the acknowledgement failed
  complete,             // success
  timeoutHello,         // no valid hello in time
  timeoutConfirmation,  // confirmations not complete in time
  timeoutCommit,        // commit not complete in time
  cancelled,            // the owner cancelled
};

// "hello_validated", "both_sas_displayed", ...
std::string_view rawValue(PairingDiagnosticEvent event);
// Exactly the 14 texts; nothing for any other.
std::optional<PairingDiagnosticEvent> pairingDiagnosticEventFromRawValue(std::string_view text);

}  // namespace lq
