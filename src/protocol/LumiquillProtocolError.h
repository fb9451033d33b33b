#pragma once
// The one error type of the input protocol's codec, frame parser and sequence tracker, and the
// result type their operations return instead of throwing.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/Result.h"
#include "protocol/LumiquillMessageType.h"

namespace lq {

// The payload rules a decoded or encoded message can break. Each carries a fixed text (see
// `text`) that travels in `invalidPayload` errors; it is never shown to the user.
enum class LumiquillPayloadRule : std::uint8_t {
  helloRole,
  helloVersionRange,
  helloCapabilities,
  helloPayloadLimit,
  heartbeatInterval,
  helloAckStatus,
  acceptedHelloAck,
  rejectedHelloAckValues,
  pointerDeltaRange,
  buttonState,
  scrollPhase,
  scrollDelta,
  cancelledScrollDelta,
  actionPhase,
  action,
  triggeredActionValue,
  disconnectReason,
  knownTypeAsUnknown,
  buttonChangedMask,  // the parser's check of a button change against the held buttons
};

// The rule's fixed text, for example "invalid HELLO role".
std::string_view text(LumiquillPayloadRule rule);

class LumiquillProtocolError {
 public:
  // Cases in declaration order; `Kind` and `Payload` list them alike.
  enum class Kind : std::uint8_t {
    unsupportedVersion,
    unsupportedFlags,
    payloadTooLarge,
    invalidFrameLength,
    invalidMessageLength,
    unknownRequiredMessage,
    invalidPayload,
    invalidSequence,
    sessionMismatch,
    sequenceViolation,
    invalidMagic,
    invalidReservedField,
    invalidSessionID,
    frameTimedOut,
    bufferLimitExceeded,
    parserFailed,
  };

  struct UnsupportedVersion {  // header version is not 1.0
    std::uint8_t majorVersion;
    std::uint8_t minorVersion;
    bool operator==(const UnsupportedVersion&) const = default;
  };
  struct UnsupportedFlags {  // flags above 1, or wrong for the type
    std::uint16_t flags;
    bool operator==(const UnsupportedFlags&) const = default;
  };
  struct PayloadTooLarge {  // announced or given payload above the limit
    std::size_t length;
    bool operator==(const PayloadTooLarge&) const = default;
  };
  struct InvalidFrameLength {  // a header needs 40 bytes; a frame exactly 40 + payload length
    std::size_t expected;
    std::size_t actual;
    bool operator==(const InvalidFrameLength&) const = default;
  };
  struct InvalidMessageLength {  // payload length differs from the type's fixed length
    LumiquillMessageType type;
    std::size_t expected;
    std::size_t actual;
    bool operator==(const InvalidMessageLength&) const = default;
  };
  struct UnknownRequiredMessage {  // unknown type without the optional flag
    std::uint16_t type;
    bool operator==(const UnknownRequiredMessage&) const = default;
  };
  struct InvalidPayload {  // a payload value out of range
    LumiquillPayloadRule rule;
    std::string_view text() const { return lq::text(rule); }
    bool operator==(const InvalidPayload&) const = default;
  };
  struct InvalidSequence {  // sequence 0
    std::uint64_t sequence;
    bool operator==(const InvalidSequence&) const = default;
  };
  struct SessionMismatch {  // a frame of another session
    std::uint64_t expected;
    std::uint64_t received;
    bool operator==(const SessionMismatch&) const = default;
  };
  struct SequenceViolation {  // neither the expected sequence nor a recent duplicate
    std::uint64_t expected;
    std::uint64_t received;
    bool operator==(const SequenceViolation&) const = default;
  };
  struct InvalidMagic {
    bool operator==(const InvalidMagic&) const = default;
  };
  struct InvalidReservedField {
    bool operator==(const InvalidReservedField&) const = default;
  };
  struct InvalidSessionID {
    bool operator==(const InvalidSessionID&) const = default;
  };
  struct FrameTimedOut {
    bool operator==(const FrameTimedOut&) const = default;
  };
  struct BufferLimitExceeded {
    bool operator==(const BufferLimitExceeded&) const = default;
  };
  struct ParserFailed {
    bool operator==(const ParserFailed&) const = default;
  };

  using Payload = std::variant<UnsupportedVersion, UnsupportedFlags, PayloadTooLarge, InvalidFrameLength,
                               InvalidMessageLength, UnknownRequiredMessage, InvalidPayload, InvalidSequence,
                               SessionMismatch, SequenceViolation, InvalidMagic, InvalidReservedField, InvalidSessionID,
                               FrameTimedOut, BufferLimitExceeded, ParserFailed>;
  static_assert(std::variant_size_v<Payload> == static_cast<std::size_t>(Kind::parserFailed) + 1);

  static LumiquillProtocolError unsupportedVersion(std::uint8_t majorVersion, std::uint8_t minorVersion) {
    return UnsupportedVersion{majorVersion, minorVersion};
  }
  static LumiquillProtocolError unsupportedFlags(std::uint16_t flags) { return UnsupportedFlags{flags}; }
  static LumiquillProtocolError payloadTooLarge(std::size_t length) { return PayloadTooLarge{length}; }
  static LumiquillProtocolError invalidFrameLength(std::size_t expected, std::size_t actual) {
    return InvalidFrameLength{expected, actual};
  }
  static LumiquillProtocolError invalidMessageLength(LumiquillMessageType type, std::size_t expected,
                                                     std::size_t actual) {
    return InvalidMessageLength{type, expected, actual};
  }
  static LumiquillProtocolError unknownRequiredMessage(std::uint16_t type) { return UnknownRequiredMessage{type}; }
  static LumiquillProtocolError invalidPayload(LumiquillPayloadRule rule) { return InvalidPayload{rule}; }
  static LumiquillProtocolError invalidSequence(std::uint64_t sequence) { return InvalidSequence{sequence}; }
  static LumiquillProtocolError sessionMismatch(std::uint64_t expected, std::uint64_t received) {
    return SessionMismatch{expected, received};
  }
  static LumiquillProtocolError sequenceViolation(std::uint64_t expected, std::uint64_t received) {
    return SequenceViolation{expected, received};
  }
  static LumiquillProtocolError invalidMagic() { return InvalidMagic{}; }
  static LumiquillProtocolError invalidReservedField() { return InvalidReservedField{}; }
  static LumiquillProtocolError invalidSessionID() { return InvalidSessionID{}; }
  static LumiquillProtocolError frameTimedOut() { return FrameTimedOut{}; }
  static LumiquillProtocolError bufferLimitExceeded() { return BufferLimitExceeded{}; }
  static LumiquillProtocolError parserFailed() { return ParserFailed{}; }

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  // The case's payload when the error is that case, else null.
  template <class Case>
  const Case* as() const {
    return std::get_if<Case>(&payload_);
  }

  // The sequence errors of the parser: `invalidSequence`, `sessionMismatch`, `sequenceViolation`.
  bool isSequenceError() const {
    return kind() == Kind::invalidSequence || kind() == Kind::sessionMismatch || kind() == Kind::sequenceViolation;
  }

  // For logs: the case name with its values, for example "sequenceViolation(expected: 3,
  // received: 5)" or "invalidPayload(\"invalid HELLO role\")".
  std::string description() const;

  bool operator==(const LumiquillProtocolError&) const = default;

 private:
  template <class Case>
  requires(!std::is_same_v<Case, LumiquillProtocolError>) LumiquillProtocolError(Case value)
      : payload_(std::move(value)) {}

  Payload payload_;
};

// A value or the protocol error that prevented it; what the codec, the parser and the tracker
// return instead of throwing.
template <class T>
using LumiquillResult = Result<T, LumiquillProtocolError>;

}  // namespace lq
