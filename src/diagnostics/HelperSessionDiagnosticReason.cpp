#include "diagnostics/HelperSessionDiagnosticReason.h"

#include <array>

#include "diagnostics/RawValueTable.h"
#include "diagnostics/SupportDiagnostics.h"
#include "protocol/MacInputSessionFailure.h"

namespace lq {
namespace {

constexpr std::array<std::string_view, 14> kNames = {
    "handshakeTimeout", "heartbeatTimeout", "parser", "sequence", "unexpected", "inputEngine", "peerReceiveEnd",
    "peerDisconnect",   "transportFailed",  "path",   "write",    "queue",      "stopped",     "unknown",
};
static_assert(kNames.size() == HelperSessionDiagnosticReason::unknown + 1);

struct FailureMapping {
  std::string_view eventCode;
  HelperSessionDiagnosticReason::Case reason;
};

// By failure case, in MacInputSessionFailure::Kind order. The parser's sequence errors keep the
// event "parser" but end with `sequence` (see sessionFailure).
constexpr std::array<FailureMapping, 10> kFailureMappings = {{
    {"parser", HelperSessionDiagnosticReason::parser},                      // parser
    {"unexpected", HelperSessionDiagnosticReason::unexpected},              // unexpectedControllerMessage
    {"unexpected", HelperSessionDiagnosticReason::unexpected},              // capabilityNotNegotiated
    {"unexpected", HelperSessionDiagnosticReason::unexpected},              // unsupportedButtonMask
    {"inputEngine", HelperSessionDiagnosticReason::inputEngine},            // inputEngine
    {"unexpected", HelperSessionDiagnosticReason::unexpected},              // firstFrameMustBeHello
    {"unexpected", HelperSessionDiagnosticReason::unexpected},              // invalidScrollSequence
    {"unexpected", HelperSessionDiagnosticReason::unexpected},              // invalidAction
    {"handshakeTimeout", HelperSessionDiagnosticReason::handshakeTimeout},  // handshakeTimeout
    {"heartbeatTimeout", HelperSessionDiagnosticReason::heartbeatTimeout},  // heartbeatTimeout
}};
static_assert(kFailureMappings.size() == static_cast<std::size_t>(MacInputSessionFailure::Kind::heartbeatTimeout) + 1);

}  // namespace

HelperSessionDiagnosticReason HelperSessionDiagnosticReason::sessionFailure(const MacInputSessionFailure& failure,
                                                                            const Clock& clock) {
  const auto& mapping = kFailureMappings[static_cast<std::size_t>(failure.kind())];
  SupportDiagnostics::recordEvent(mapping.eventCode, clock.now());
  const auto* parser = failure.as<MacInputSessionFailure::Parser>();
  if (parser && parser->error.isSequenceError()) return sequence;
  return mapping.reason;
}

std::string_view HelperSessionDiagnosticReason::rawValue() const { return rawValueIn(kNames, value_); }

std::optional<HelperSessionDiagnosticReason> HelperSessionDiagnosticReason::fromRawValue(std::string_view text) {
  if (auto value = caseNamed<Case>(kNames, text)) return HelperSessionDiagnosticReason(*value);
  return std::nullopt;
}

}  // namespace lq
