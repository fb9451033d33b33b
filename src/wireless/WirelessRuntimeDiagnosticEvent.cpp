#include "wireless/WirelessRuntimeDiagnosticEvent.h"

#include <array>
#include <cassert>
#include <string_view>
#include <utility>

namespace lq {
namespace {

using Kind = WirelessRuntimeDiagnosticEvent::Kind;

// The texts of the cases without payload.
constexpr std::array<std::pair<Kind, std::string_view>, 23> kTexts = {{
    {Kind::listenerStartRequested, "wireless.listener start_requested"},
    {Kind::listenerReady, "wireless.listener state=ready"},
    {Kind::listenerStopped, "wireless.listener state=stopped"},
    {Kind::listenerFailed, "wireless.listener state=failed"},
    {Kind::tlsAuthenticatedStreamReady, "wireless.tls authenticated_stream_ready"},
    {Kind::tlsRejected, "wireless.tls rejected=profile_or_pin"},
    {Kind::protocolHelloActive, "wireless.protocol hello_active"},
    {Kind::protocolHeartbeatTimeout, "wireless.protocol heartbeat_timeout"},
    {Kind::protocolReceiveFailure, "wireless.protocol receive_failure"},
    {Kind::protocolSendFailure, "wireless.protocol send_failure"},
    {Kind::protocolOwnerRejected, "wireless.protocol owner_rejected"},
    {Kind::protocolOwnerReplaced, "wireless.protocol owner_replaced"},
    {Kind::selectionSuggestionEmitted, "wireless.selection switch_suggestion=emitted"},
    {Kind::selectionPromptPresented, "wireless.selection switch_prompt=presented"},
    {Kind::selectionPromptInvalidated, "wireless.selection switch_prompt=invalidated_before_switch"},
    {Kind::selectionTransportTeardownStarted, "wireless.selection transport_teardown=started"},
    {Kind::selectionTransportTeardownCompleted, "wireless.selection transport_teardown=completed"},
    {Kind::selectionProtocolAdmissionStarted, "wireless.selection protocol_admission=started"},
    {Kind::selectionProtocolAdmissionAccepted, "wireless.selection protocol_admission=awaiting_hello"},
    {Kind::selectionProtocolAdmissionRejected, "wireless.selection protocol_admission=rejected"},
    {Kind::selectionStandbyTerminated, "wireless.selection standby=terminated"},
    {Kind::selectionStaleStandbyRejected, "wireless.selection standby=stale_rejected"},
    {Kind::selectionPreviousStreamTerminated, "wireless.selection previous_stream=terminated_on_switch"},
}};

std::string_view textOf(Kind kind) {
  for (const auto& [k, text] : kTexts)
    if (k == kind) return text;
  return {};
}

const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string HelperProtocolSequenceDiagnostic::description() const {
  switch (kind_) {
    case Kind::invalidSequence: return "failure=invalidSequence received=" + std::to_string(received_);
    case Kind::sequenceViolation:
      return "failure=sequenceViolation expected=" + std::to_string(expected_) +
             " received=" + std::to_string(received_);
    case Kind::sessionMismatch: return "failure=sessionMismatch session_ids=redacted";
  }
  return {};
}

WirelessRuntimeDiagnosticEvent::WirelessRuntimeDiagnosticEvent(Kind kind) : kind_(kind) {
  assert(!textOf(kind).empty() && "this case carries a payload");
}

WirelessRuntimeDiagnosticEvent WirelessRuntimeDiagnosticEvent::selectionPeerAuthenticated(bool isSelected,
                                                                                          bool streamTerminated) {
  return {Kind::selectionPeerAuthenticated, PeerAuthenticated{isSelected, streamTerminated}};
}

WirelessRuntimeDiagnosticEvent WirelessRuntimeDiagnosticEvent::selectionPromptChoice(bool switchSelected) {
  return {Kind::selectionPromptChoice, switchSelected};
}

WirelessRuntimeDiagnosticEvent WirelessRuntimeDiagnosticEvent::protocolSequenceFailure(
    HelperProtocolSequenceDiagnostic diagnostic) {
  return {Kind::protocolSequenceFailure, diagnostic};
}

WirelessRuntimeDiagnosticEvent WirelessRuntimeDiagnosticEvent::protocolTerminated(
    HelperSessionDiagnosticReason reason) {
  return {Kind::protocolTerminated, reason};
}

std::optional<WirelessRuntimeDiagnosticEvent::PeerAuthenticated> WirelessRuntimeDiagnosticEvent::peerAuthenticated()
    const {
  if (const auto* p = std::get_if<PeerAuthenticated>(&payload_)) return *p;
  return std::nullopt;
}

std::optional<bool> WirelessRuntimeDiagnosticEvent::switchSelected() const {
  if (const auto* p = std::get_if<bool>(&payload_)) return *p;
  return std::nullopt;
}

std::optional<HelperProtocolSequenceDiagnostic> WirelessRuntimeDiagnosticEvent::sequenceDiagnostic() const {
  if (const auto* p = std::get_if<HelperProtocolSequenceDiagnostic>(&payload_)) return *p;
  return std::nullopt;
}

std::optional<HelperSessionDiagnosticReason> WirelessRuntimeDiagnosticEvent::terminationReason() const {
  if (const auto* p = std::get_if<HelperSessionDiagnosticReason>(&payload_)) return *p;
  return std::nullopt;
}

std::string WirelessRuntimeDiagnosticEvent::description() const {
  switch (kind_) {
    case Kind::selectionPeerAuthenticated: {
      auto p = std::get<PeerAuthenticated>(payload_);
      return std::string("wireless.selection authenticated_peer selected=") + boolText(p.isSelected) +
             " stream_terminated=" + boolText(p.streamTerminated);
    }
    case Kind::selectionPromptChoice:
      return std::string("wireless.selection switch_prompt_choice=") + (std::get<bool>(payload_) ? "switch" : "keep");
    case Kind::protocolSequenceFailure:
      return "wireless.protocol " + std::get<HelperProtocolSequenceDiagnostic>(payload_).description();
    case Kind::protocolTerminated:
      return "wireless.protocol terminated reason=" +
             std::string(std::get<HelperSessionDiagnosticReason>(payload_).rawValue());
    default: return std::string(textOf(kind_));
  }
}

bool WirelessRuntimeDiagnosticEvent::operator==(const WirelessRuntimeDiagnosticEvent& other) const {
  if (kind_ != other.kind_ || payload_.index() != other.payload_.index()) return false;
  return std::visit(
      [&](const auto& mine) {
        using T = std::decay_t<decltype(mine)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return true;
        } else if constexpr (std::is_same_v<T, HelperSessionDiagnosticReason>) {
          return static_cast<HelperSessionDiagnosticReason::Case>(mine) ==
                 static_cast<HelperSessionDiagnosticReason::Case>(std::get<T>(other.payload_));
        } else {
          return mine == std::get<T>(other.payload_);
        }
      },
      payload_);
}

}  // namespace lq
