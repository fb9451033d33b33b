#pragma once
// The one diagnostic event type that the wireless runtime, the service lifecycle, the protocol
// sessions and their manager, and the settings coordinator report through their diagnostic
// callbacks. Plain values: equal when the case and every payload value are equal.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "diagnostics/HelperSessionDiagnosticReason.h"

namespace lq {

// The sequence failure behind a protocolSequenceFailure event; the session identifiers of a
// mismatch are never carried.
class HelperProtocolSequenceDiagnostic {
 public:
  enum class Kind { invalidSequence, sequenceViolation, sessionMismatch };

  static HelperProtocolSequenceDiagnostic invalidSequence(std::uint64_t received) {
    return {Kind::invalidSequence, 0, received};
  }
  static HelperProtocolSequenceDiagnostic sequenceViolation(std::uint64_t expected, std::uint64_t received) {
    return {Kind::sequenceViolation, expected, received};
  }
  static HelperProtocolSequenceDiagnostic sessionMismatch() { return {Kind::sessionMismatch, 0, 0}; }

  Kind kind() const { return kind_; }
  std::uint64_t expected() const { return expected_; }
  std::uint64_t received() const { return received_; }

  // "failure=invalidSequence received=7", "failure=sequenceViolation expected=3 received=9",
  // "failure=sessionMismatch session_ids=redacted".
  std::string description() const;

  bool operator==(const HelperProtocolSequenceDiagnostic&) const = default;

 private:
  HelperProtocolSequenceDiagnostic(Kind kind, std::uint64_t expected, std::uint64_t received)
      : kind_(kind), expected_(expected), received_(received) {}
  Kind kind_;
  std::uint64_t expected_;
  std::uint64_t received_;
};

class WirelessRuntimeDiagnosticEvent {
 public:
  // The 27 cases; the four with payloads first.
  enum class Kind {
    selectionPeerAuthenticated,
    selectionPromptChoice,
    protocolSequenceFailure,
    protocolTerminated,
    listenerStartRequested,
    listenerReady,
    listenerStopped,
    listenerFailed,
    tlsAuthenticatedStreamReady,
    tlsRejected,
    protocolHelloActive,
    protocolHeartbeatTimeout,
    protocolReceiveFailure,
    protocolSendFailure,
    protocolOwnerRejected,
    protocolOwnerReplaced,
    selectionSuggestionEmitted,
    selectionPromptPresented,
    selectionPromptInvalidated,
    selectionTransportTeardownStarted,
    selectionTransportTeardownCompleted,
    selectionProtocolAdmissionStarted,
    selectionProtocolAdmissionAccepted,
    selectionProtocolAdmissionRejected,
    selectionStandbyTerminated,
    selectionStaleStandbyRejected,
    selectionPreviousStreamTerminated,
  };
  static constexpr int kCaseCount = 27;

  struct PeerAuthenticated {
    bool isSelected;
    bool streamTerminated;
    bool operator==(const PeerAuthenticated&) const = default;
  };

  // The cases with payloads.
  static WirelessRuntimeDiagnosticEvent selectionPeerAuthenticated(bool isSelected, bool streamTerminated);
  static WirelessRuntimeDiagnosticEvent selectionPromptChoice(bool switchSelected);
  static WirelessRuntimeDiagnosticEvent protocolSequenceFailure(HelperProtocolSequenceDiagnostic diagnostic);
  static WirelessRuntimeDiagnosticEvent protocolTerminated(HelperSessionDiagnosticReason reason);

  // A case without payload. REQUIRES: `kind` is not one of the four above.
  explicit WirelessRuntimeDiagnosticEvent(Kind kind);

  Kind kind() const { return kind_; }
  std::optional<PeerAuthenticated> peerAuthenticated() const;
  std::optional<bool> switchSelected() const;
  std::optional<HelperProtocolSequenceDiagnostic> sequenceDiagnostic() const;
  std::optional<HelperSessionDiagnosticReason> terminationReason() const;

  // The event's text, e.g. "wireless.listener state=ready".
  std::string description() const;

  bool operator==(const WirelessRuntimeDiagnosticEvent& other) const;

 private:
  using Payload = std::variant<std::monostate, PeerAuthenticated, bool, HelperProtocolSequenceDiagnostic,
                               HelperSessionDiagnosticReason>;
  WirelessRuntimeDiagnosticEvent(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

}  // namespace lq
