#pragma once
// The terminal reason of an input session, as transports log it and decide retries on it.

#include <array>
#include <optional>
#include <string_view>

namespace lq {

// Declaration order is part of the contract; the raw value is the case name.
enum class HelperSessionDiagnosticReason {
  handshakeTimeout,
  heartbeatTimeout,
  parser,
  sequence,
  unexpected,
  inputEngine,
  peerReceiveEnd,
  peerDisconnect,
  transportFailed,
  path,
  write,
  queue,
  stopped,
  unknown,
};

inline constexpr std::array<std::string_view, 14> helperSessionDiagnosticReasonRawValues = {
    "handshakeTimeout", "heartbeatTimeout", "parser", "sequence", "unexpected", "inputEngine", "peerReceiveEnd",
    "peerDisconnect",   "transportFailed",  "path",   "write",    "queue",      "stopped",     "unknown",
};

constexpr std::string_view rawValue(HelperSessionDiagnosticReason reason) {
  return helperSessionDiagnosticReasonRawValues[static_cast<std::size_t>(reason)];
}

// Exactly the case names; any other text gives nothing.
constexpr std::optional<HelperSessionDiagnosticReason> helperSessionDiagnosticReason(std::string_view raw) {
  for (std::size_t i = 0; i < helperSessionDiagnosticReasonRawValues.size(); ++i) {
    if (helperSessionDiagnosticReasonRawValues[i] == raw) return static_cast<HelperSessionDiagnosticReason>(i);
  }
  return std::nullopt;
}

}  // namespace lq
