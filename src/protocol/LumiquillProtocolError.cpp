#include "protocol/LumiquillProtocolError.h"

#include <array>

namespace lq {
namespace {

// Indexed by `LumiquillPayloadRule`.
constexpr std::array<std::string_view, 19> kPayloadRuleTexts{
    "invalid HELLO role",
    "unsupported HELLO version range",
    "invalid HELLO capabilities",
    "invalid HELLO payload limit",
    "invalid heartbeat interval",
    "invalid HELLO_ACK status",
    "invalid accepted HELLO_ACK",
    "rejected HELLO_ACK contains negotiated values",
    "pointer delta out of range",
    "invalid button state",
    "invalid scroll phase",
    "invalid scroll delta",
    "cancelled scroll must have zero delta",
    "invalid action phase",
    "invalid action",
    "triggered action must have value 1.0",
    "invalid disconnect reason",
    "known message cannot be encoded as unknown",
    "button changed mask does not match absolute state",
};
static_assert(kPayloadRuleTexts.size() == static_cast<std::size_t>(LumiquillPayloadRule::buttonChangedMask) + 1);

std::string number(std::uint64_t v) { return std::to_string(v); }

struct Describe {
  using E = LumiquillProtocolError;
  std::string operator()(const E::UnsupportedVersion& e) const {
    return "unsupportedVersion(major: " + number(e.majorVersion) + ", minor: " + number(e.minorVersion) + ")";
  }
  std::string operator()(const E::UnsupportedFlags& e) const { return "unsupportedFlags(" + number(e.flags) + ")"; }
  std::string operator()(const E::PayloadTooLarge& e) const { return "payloadTooLarge(" + number(e.length) + ")"; }
  std::string operator()(const E::InvalidFrameLength& e) const {
    return "invalidFrameLength(expected: " + number(e.expected) + ", actual: " + number(e.actual) + ")";
  }
  std::string operator()(const E::InvalidMessageLength& e) const {
    return "invalidMessageLength(type: " + std::string(info(e.type).name) + ", expected: " + number(e.expected) +
           ", actual: " + number(e.actual) + ")";
  }
  std::string operator()(const E::UnknownRequiredMessage& e) const {
    return "unknownRequiredMessage(" + number(e.type) + ")";
  }
  std::string operator()(const E::InvalidPayload& e) const {
    return "invalidPayload(\"" + std::string(e.text()) + "\")";
  }
  std::string operator()(const E::InvalidSequence& e) const { return "invalidSequence(" + number(e.sequence) + ")"; }
  std::string operator()(const E::SessionMismatch& e) const {
    return "sessionMismatch(expected: " + number(e.expected) + ", received: " + number(e.received) + ")";
  }
  std::string operator()(const E::SequenceViolation& e) const {
    return "sequenceViolation(expected: " + number(e.expected) + ", received: " + number(e.received) + ")";
  }
  std::string operator()(const E::InvalidMagic&) const { return "invalidMagic"; }
  std::string operator()(const E::InvalidReservedField&) const { return "invalidReservedField"; }
  std::string operator()(const E::InvalidSessionID&) const { return "invalidSessionID"; }
  std::string operator()(const E::FrameTimedOut&) const { return "frameTimedOut"; }
  std::string operator()(const E::BufferLimitExceeded&) const { return "bufferLimitExceeded"; }
  std::string operator()(const E::ParserFailed&) const { return "parserFailed"; }
};

}  // namespace

std::string_view text(LumiquillPayloadRule rule) { return kPayloadRuleTexts[static_cast<std::size_t>(rule)]; }

std::string LumiquillProtocolError::description() const { return std::visit(Describe{}, payload_); }

}  // namespace lq
