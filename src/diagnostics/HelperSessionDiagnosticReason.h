#pragma once
// The one terminal reason with which a transport ends an input session. Its raw value (the
// case name) is what transports write into log lines and support events.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/Clock.h"

namespace lq {

class MacInputSessionFailure;

class HelperSessionDiagnosticReason {
 public:
  // handshakeTimeout ... inputEngine come from a failed input session (sessionFailure); the
  // transports choose the others for endings of their own; `unknown` is what a transport holds
  // before any reason is recorded.
  enum Case : std::uint8_t {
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

  constexpr HelperSessionDiagnosticReason(Case value) : value_(value) {}
  constexpr operator Case() const { return value_; }

  std::string_view rawValue() const;
  // The reason whose raw value is `text` exactly, or nothing.
  static std::optional<HelperSessionDiagnosticReason> fromRawValue(std::string_view text);

  // The terminal reason of a failed input session. Also records the matching support event
  // ("parser", "inputEngine", "handshakeTimeout", "heartbeatTimeout" or "unexpected") on the
  // shared support record, dated by `clock`. A sequence failure of the parser ends with
  // `sequence` but is recorded as "parser". Any thread.
  static HelperSessionDiagnosticReason sessionFailure(const MacInputSessionFailure& failure,
                                                      const Clock& clock = Clock::system());

 private:
  Case value_;
};

}  // namespace lq

template <>
struct std::hash<lq::HelperSessionDiagnosticReason> {
  std::size_t operator()(lq::HelperSessionDiagnosticReason reason) const noexcept {
    return std::hash<int>{}(static_cast<int>(static_cast<lq::HelperSessionDiagnosticReason::Case>(reason)));
  }
};
