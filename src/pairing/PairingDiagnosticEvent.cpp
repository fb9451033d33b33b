#include "pairing/PairingDiagnosticEvent.h"

#include "platform/NameTable.h"

namespace lq {
namespace {

using E = PairingDiagnosticEvent;
constexpr NameTable<E, 14> kRawValues = {{
    {E::helloValidated, "hello_validated"},
    {E::bothSASDisplayed, "both_sas_displayed"},
    {E::appConfirmed, "app_confirmed"},
    {E::helperAllowed, "helper_allowed"},
    {E::prepareFailed, "prepare_failed"},
    {E::prepared, "prepared"},
    {E::activateFailed, "activate_failed"},
    {E::activated, "activated"},
    {E::ackFailed, "ack_failed"},
    {E::complete, "complete"},
    {E::timeoutHello, "timeout_hello"},
    {E::timeoutConfirmation, "timeout_confirmation"},
    {E::timeoutCommit, "timeout_commit"},
    {E::cancelled, "cancelled"},
}};

}  // namespace

std::string_view rawValue(PairingDiagnosticEvent event) { return nameIn(kRawValues, event); }

std::optional<PairingDiagnosticEvent> pairingDiagnosticEventFromRawValue(std::string_view text) {
  return valueIn(kRawValues, text);
}

}  // namespace lq
