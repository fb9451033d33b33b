#include "app/HelperSessionDiagnosticReason.h"

#include <array>

#include "app/RawValueTable.h"

namespace lq {
namespace {

constexpr std::array<std::string_view, 14> kNames = {
    "handshakeTimeout", "heartbeatTimeout", "parser", "sequence", "unexpected", "inputEngine", "peerReceiveEnd",
    "peerDisconnect",   "transportFailed",  "path",   "write",    "queue",      "stopped",     "unknown",
};
static_assert(kNames.size() == HelperSessionDiagnosticReason::unknown + 1);

}  // namespace

std::string_view HelperSessionDiagnosticReason::rawValue() const { return rawValueIn(kNames, value_); }

std::optional<HelperSessionDiagnosticReason> HelperSessionDiagnosticReason::fromRawValue(std::string_view text) {
  if (auto value = caseNamed<Case>(kNames, text)) return HelperSessionDiagnosticReason(*value);
  return std::nullopt;
}

}  // namespace lq
