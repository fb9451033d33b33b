#pragma once
// Why an input session failed. The transports map it to their terminal reason with
// `HelperSessionDiagnosticReason::sessionFailure`.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>

#include "protocol/LumiquillMessageType.h"
#include "protocol/LumiquillProtocolError.h"
#include "protocol/SafeInputEngineError.h"

namespace lq {

class MacInputSessionFailure {
 public:
  // Cases in declaration order; `Kind` and `Payload` list them alike.
  enum class Kind : std::uint8_t {
    parser,
    unexpectedControllerMessage,
    capabilityNotNegotiated,
    unsupportedButtonMask,
    inputEngine,
    firstFrameMustBeHello,
    invalidScrollSequence,
    invalidAction,
    handshakeTimeout,
    heartbeatTimeout,
  };

  struct Parser {  // a parser or codec error while receiving, or a parser time-out
    LumiquillProtocolError error;
    bool operator==(const Parser&) const = default;
  };
  struct UnexpectedControllerMessage {  // hello, acknowledgement or pong while active
    LumiquillMessageType type;
    bool operator==(const UnexpectedControllerMessage&) const = default;
  };
  struct CapabilityNotNegotiated {  // the capability bit that was needed
    std::uint64_t capability;
    bool operator==(const CapabilityNotNegotiated&) const = default;
  };
  struct UnsupportedButtonMask {  // the button bits other than left and right
    std::uint32_t buttons;
    bool operator==(const UnsupportedButtonMask&) const = default;
  };
  struct InputEngine {
    SafeInputEngineError error;
    bool operator==(const InputEngine&) const = default;
  };
  struct FirstFrameMustBeHello {
    bool operator==(const FirstFrameMustBeHello&) const = default;
  };
  struct InvalidScrollSequence {
    bool operator==(const InvalidScrollSequence&) const = default;
  };
  struct InvalidAction {
    bool operator==(const InvalidAction&) const = default;
  };
  struct HandshakeTimeout {
    bool operator==(const HandshakeTimeout&) const = default;
  };
  struct HeartbeatTimeout {
    bool operator==(const HeartbeatTimeout&) const = default;
  };

  using Payload =
      std::variant<Parser, UnexpectedControllerMessage, CapabilityNotNegotiated, UnsupportedButtonMask, InputEngine,
                   FirstFrameMustBeHello, InvalidScrollSequence, InvalidAction, HandshakeTimeout, HeartbeatTimeout>;
  static_assert(std::variant_size_v<Payload> == static_cast<std::size_t>(Kind::heartbeatTimeout) + 1);

  static MacInputSessionFailure parser(LumiquillProtocolError error) { return Parser{std::move(error)}; }
  static MacInputSessionFailure unexpectedControllerMessage(LumiquillMessageType type) {
    return UnexpectedControllerMessage{type};
  }
  static MacInputSessionFailure capabilityNotNegotiated(std::uint64_t capability) {
    return CapabilityNotNegotiated{capability};
  }
  static MacInputSessionFailure unsupportedButtonMask(std::uint32_t buttons) { return UnsupportedButtonMask{buttons}; }
  static MacInputSessionFailure inputEngine(SafeInputEngineError error) { return InputEngine{error}; }
  static MacInputSessionFailure firstFrameMustBeHello() { return FirstFrameMustBeHello{}; }
  static MacInputSessionFailure invalidScrollSequence() { return InvalidScrollSequence{}; }
  static MacInputSessionFailure invalidAction() { return InvalidAction{}; }
  static MacInputSessionFailure handshakeTimeout() { return HandshakeTimeout{}; }
  static MacInputSessionFailure heartbeatTimeout() { return HeartbeatTimeout{}; }

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  // The case's payload when the failure is that case, else null.
  template <class Case>
  const Case* as() const {
    return std::get_if<Case>(&payload_);
  }

  bool operator==(const MacInputSessionFailure&) const = default;

 private:
  template <class Case>
  requires(!std::is_same_v<Case, MacInputSessionFailure>) MacInputSessionFailure(Case value)
      : payload_(std::move(value)) {}

  Payload payload_;
};

}  // namespace lq
