#include "protocol/LumiquillProtocolCodec.h"

#include <algorithm>
#include <optional>

#include "protocol/LumiquillProtocolConstants.h"

namespace lq::LumiquillProtocolCodec {
namespace {

namespace C = LumiquillProtocolConstants;
using Error = LumiquillProtocolError;
using Rule = LumiquillPayloadRule;
using Check = std::optional<Error>;  // nothing when the value passes

Error invalid(Rule rule) { return Error::invalidPayload(rule); }

bool within(std::int32_t v, std::int32_t limit) { return v >= -limit && v <= limit; }
bool within(std::uint32_t v, std::uint32_t low, std::uint32_t high) { return v >= low && v <= high; }

bool allZero(const std::uint8_t* p, std::size_t n) {
  return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

// Header byte offsets.
constexpr std::size_t kVersionOffset = 4;
constexpr std::size_t kTypeOffset = 6;
constexpr std::size_t kFlagsOffset = 8;
constexpr std::size_t kReservedOffset = 10;
constexpr std::size_t kLengthOffset = 12;
constexpr std::size_t kSessionOffset = 16;
constexpr std::size_t kSequenceOffset = 24;
constexpr std::size_t kTimestampOffset = 32;

// The fixed first eight hello bytes: role, reserved, version range 1.0 to 1.0, reserved.
constexpr std::uint8_t kHelloPrefix[8] = {
    C::controllerRole, 0, C::majorVersion, C::minorVersion, C::majorVersion, C::minorVersion, 0, 0};

// ---- value rules shared by encoding and decoding ----

Check validateHello(const LumiquillHello& m) {
  if (!LumiquillCapability::isValidSet(m.capabilities)) return invalid(Rule::helloCapabilities);
  if (!within(m.maximumPayload, C::minimumNegotiatedPayload, C::maximumNegotiatedPayload))
    return invalid(Rule::helloPayloadLimit);
  if (!within(m.heartbeatMilliseconds, C::minimumHeartbeatMilliseconds, C::maximumHeartbeatMilliseconds))
    return invalid(Rule::heartbeatInterval);
  return std::nullopt;
}

Check validateHelloAcknowledgement(const LumiquillHelloAcknowledgement& m) {
  if (m.status > C::highestHelloAcknowledgementStatus) return invalid(Rule::helloAckStatus);
  if (m.status == 0) {
    bool accepted = m.selectedMajor == C::majorVersion && m.selectedMinor == C::minorVersion &&
                    LumiquillCapability::isValidSet(m.capabilities) &&
                    within(m.maximumPayload, C::minimumNegotiatedPayload, C::maximumNegotiatedPayload) &&
                    within(m.heartbeatMilliseconds, C::minimumHeartbeatMilliseconds, C::maximumHeartbeatMilliseconds);
    if (!accepted) return invalid(Rule::acceptedHelloAck);
  } else {
    bool empty = m.selectedMajor == 0 && m.selectedMinor == 0 && m.capabilities == 0 && m.maximumPayload == 0 &&
                 m.heartbeatMilliseconds == 0;
    if (!empty) return invalid(Rule::rejectedHelloAckValues);
  }
  return std::nullopt;
}

Check validatePointer(const LumiquillPointerDelta& m) {
  if (!within(m.deltaX, C::pointerDeltaLimit) || !within(m.deltaY, C::pointerDeltaLimit))
    return invalid(Rule::pointerDeltaRange);
  return std::nullopt;
}

Check validateButtons(const LumiquillButtonState& m) {
  if (m.buttonsDown >= C::buttonMaskLimit || m.changedButtons == 0 || m.changedButtons >= C::buttonMaskLimit ||
      m.clickCount == 0 || m.clickCount > C::maximumClickCount)
    return invalid(Rule::buttonState);
  return std::nullopt;
}

// The phases are checked here too: a value built in C++ could carry a cast enumerator.
Check validateScroll(const LumiquillScrollDelta& m) {
  if (!lumiquillScrollPhase(rawValue(m.phase)) || !lumiquillMomentumPhase(rawValue(m.momentumPhase)))
    return invalid(Rule::scrollPhase);
  if (!within(m.deltaX, C::scrollDeltaLimit) || !within(m.deltaY, C::scrollDeltaLimit) || m.flags > 1 ||
      m.gestureID == 0)
    return invalid(Rule::scrollDelta);
  if (m.phase == LumiquillScrollPhase::cancelled && (m.deltaX != 0 || m.deltaY != 0))
    return invalid(Rule::cancelledScrollDelta);
  return std::nullopt;
}

Check validateAction(const LumiquillAction& m) {
  if (!lumiquillActionPhase(rawValue(m.phase))) return invalid(Rule::actionPhase);
  if (m.slot < 1 || m.slot > C::maximumActionSlot || !within(m.value, C::actionValueLimit))
    return invalid(Rule::action);
  if (m.phase == LumiquillActionPhase::triggered && m.value != C::triggeredActionValue)
    return invalid(Rule::triggeredActionValue);
  return std::nullopt;
}

Check validateDisconnect(const LumiquillDisconnect& m) {
  if (m.reason > C::highestDisconnectReason) return invalid(Rule::disconnectReason);
  return std::nullopt;
}

// ---- encoding ----

// The header fields and payload that a message encodes to.
struct Shape {
  std::uint16_t type;
  std::uint16_t flags;
  std::size_t payloadLength;
};

Shape shapeOf(LumiquillMessageType type) {
  const auto& row = info(type);
  return {rawValue(type), row.flags, row.payloadLength};
}

struct Encoder {
  // Validates the message; on success gives its shape.
  LumiquillResult<Shape> operator()(const LumiquillHello& m) const {
    return checked(validateHello(m), LumiquillMessageType::hello);
  }
  LumiquillResult<Shape> operator()(const LumiquillHelloAcknowledgement& m) const {
    return checked(validateHelloAcknowledgement(m), LumiquillMessageType::helloAck);
  }
  LumiquillResult<Shape> operator()(const LumiquillPointerDelta& m) const {
    return checked(validatePointer(m), LumiquillMessageType::pointerDelta);
  }
  LumiquillResult<Shape> operator()(const LumiquillButtonState& m) const {
    return checked(validateButtons(m), LumiquillMessageType::buttonState);
  }
  LumiquillResult<Shape> operator()(const LumiquillScrollDelta& m) const {
    return checked(validateScroll(m), LumiquillMessageType::scrollDelta);
  }
  LumiquillResult<Shape> operator()(const LumiquillAction& m) const {
    return checked(validateAction(m), LumiquillMessageType::action);
  }
  LumiquillResult<Shape> operator()(const LumiquillPing&) const { return shapeOf(LumiquillMessageType::ping); }
  LumiquillResult<Shape> operator()(const LumiquillPong&) const { return shapeOf(LumiquillMessageType::pong); }
  LumiquillResult<Shape> operator()(const LumiquillDisconnect& m) const {
    return checked(validateDisconnect(m), LumiquillMessageType::disconnect);
  }
  LumiquillResult<Shape> operator()(const LumiquillUnknownOptional& m) const {
    if (lumiquillMessageType(m.type)) return invalid(Rule::knownTypeAsUnknown);
    return Shape{m.type, C::optionalMessageFlag, m.payload.size()};
  }
  LumiquillResult<Shape> operator()(const LumiquillReleaseAll&) const {
    return shapeOf(LumiquillMessageType::releaseAll);
  }

  static LumiquillResult<Shape> checked(const Check& check, LumiquillMessageType type) {
    if (check) return *check;
    return shapeOf(type);
  }
};

// Appends the payload of a validated message in the layout of its type.
struct PayloadWriter {
  BigEndianWriter& w;

  void operator()(const LumiquillHello& m) const {
    w.bytes(kHelloPrefix);
    w.u64(m.capabilities);
    w.u32(m.maximumPayload);
    w.u32(m.heartbeatMilliseconds);
  }
  void operator()(const LumiquillHelloAcknowledgement& m) const {
    w.u8(m.status);
    w.u8(m.selectedMajor);
    w.u8(m.selectedMinor);
    w.u8(0);
    w.u64(m.capabilities);
    w.u32(m.maximumPayload);
    w.u32(m.heartbeatMilliseconds);
    w.u32(0);
  }
  void operator()(const LumiquillPointerDelta& m) const {
    w.i32(m.deltaX);
    w.i32(m.deltaY);
  }
  void operator()(const LumiquillButtonState& m) const {
    w.u32(m.buttonsDown);
    w.u32(m.changedButtons);
    w.u16(m.clickCount);
    w.u16(0);
  }
  void operator()(const LumiquillScrollDelta& m) const {
    w.i32(m.deltaX);
    w.i32(m.deltaY);
    w.u8(rawValue(m.phase));
    w.u8(rawValue(m.momentumPhase));
    w.u16(m.flags);
    w.u32(m.gestureID);
  }
  void operator()(const LumiquillAction& m) const {
    w.u16(m.slot);
    w.u8(rawValue(m.phase));
    w.u8(0);
    w.i32(m.value);
  }
  void operator()(const LumiquillPing& m) const { w.u64(m.nonce); }
  void operator()(const LumiquillPong& m) const {
    w.u64(m.nonce);
    w.u64(m.pingTimestampMicros);
    w.u64(m.receiveTimestampMicros);
  }
  void operator()(const LumiquillDisconnect& m) const {
    w.u16(m.reason);
    w.u16(0);
    w.u32(m.detail);
  }
  void operator()(const LumiquillUnknownOptional& m) const { w.bytes(m.payload); }
  void operator()(const LumiquillReleaseAll&) const {}
};

// ---- decoding ----

std::int32_t loadI32(const std::uint8_t* p) { return static_cast<std::int32_t>(loadU32(p)); }

template <class Message>
LumiquillResult<LumiquillProtocolMessage> checkedMessage(const Check& check, Message message) {
  if (check) return *check;
  return LumiquillProtocolMessage{std::move(message)};
}

LumiquillResult<LumiquillProtocolMessage> decodeHello(const std::uint8_t* p) {
  if (p[0] != C::controllerRole) return invalid(Rule::helloRole);
  if (p[1] != 0 || !allZero(p + 6, 2)) return Error::invalidReservedField();
  if (!std::equal(p + 2, p + 6, kHelloPrefix + 2)) return invalid(Rule::helloVersionRange);
  LumiquillHello m{loadU64(p + 8), loadU32(p + 16), loadU32(p + 20)};
  return checkedMessage(validateHello(m), m);
}

LumiquillResult<LumiquillProtocolMessage> decodeHelloAcknowledgement(const std::uint8_t* p) {
  if (p[3] != 0 || !allZero(p + 20, 4)) return Error::invalidReservedField();
  LumiquillHelloAcknowledgement m{p[0], p[1], p[2], loadU64(p + 4), loadU32(p + 12), loadU32(p + 16)};
  return checkedMessage(validateHelloAcknowledgement(m), m);
}

LumiquillResult<LumiquillProtocolMessage> decodePointer(const std::uint8_t* p) {
  LumiquillPointerDelta m{loadI32(p), loadI32(p + 4)};
  return checkedMessage(validatePointer(m), m);
}

LumiquillResult<LumiquillProtocolMessage> decodeButtons(const std::uint8_t* p) {
  if (!allZero(p + 10, 2)) return Error::invalidReservedField();
  LumiquillButtonState m{loadU32(p), loadU32(p + 4), loadU16(p + 8)};
  return checkedMessage(validateButtons(m), m);
}

LumiquillResult<LumiquillProtocolMessage> decodeScroll(const std::uint8_t* p) {
  auto phase = lumiquillScrollPhase(p[8]);
  auto momentum = lumiquillMomentumPhase(p[9]);
  if (!phase || !momentum) return invalid(Rule::scrollPhase);
  LumiquillScrollDelta m{loadI32(p), loadI32(p + 4), *phase, *momentum, loadU16(p + 10), loadU32(p + 12)};
  return checkedMessage(validateScroll(m), m);
}

LumiquillResult<LumiquillProtocolMessage> decodeAction(const std::uint8_t* p) {
  if (p[3] != 0) return Error::invalidReservedField();
  auto phase = lumiquillActionPhase(p[2]);
  if (!phase) return invalid(Rule::actionPhase);
  LumiquillAction m{loadU16(p), *phase, loadI32(p + 4)};
  return checkedMessage(validateAction(m), m);
}

LumiquillResult<LumiquillProtocolMessage> decodeDisconnect(const std::uint8_t* p) {
  if (!allZero(p + 2, 2)) return Error::invalidReservedField();
  LumiquillDisconnect m{loadU16(p), loadU32(p + 4)};
  return checkedMessage(validateDisconnect(m), m);
}

LumiquillResult<LumiquillProtocolMessage> decodeMessage(std::uint16_t rawType, std::uint16_t flags, ByteView payload) {
  auto type = lumiquillMessageType(rawType);
  if (type == LumiquillMessageType::action && flags != C::optionalMessageFlag) return Error::unsupportedFlags(flags);
  if (!type) {
    if (flags == C::optionalMessageFlag)
      return LumiquillProtocolMessage{LumiquillUnknownOptional{rawType, Bytes(payload.begin(), payload.end())}};
    return Error::unknownRequiredMessage(rawType);
  }
  const auto& row = info(*type);
  if (flags != row.flags) return Error::unsupportedFlags(flags);
  if (payload.size() != row.payloadLength) return Error::invalidMessageLength(*type, row.payloadLength, payload.size());

  const std::uint8_t* p = payload.data();
  switch (*type) {
    case LumiquillMessageType::hello: return decodeHello(p);
    case LumiquillMessageType::helloAck: return decodeHelloAcknowledgement(p);
    case LumiquillMessageType::pointerDelta: return decodePointer(p);
    case LumiquillMessageType::buttonState: return decodeButtons(p);
    case LumiquillMessageType::scrollDelta: return decodeScroll(p);
    case LumiquillMessageType::action: return decodeAction(p);
    case LumiquillMessageType::ping: return LumiquillProtocolMessage{LumiquillPing{loadU64(p)}};
    case LumiquillMessageType::pong:
      return LumiquillProtocolMessage{LumiquillPong{loadU64(p), loadU64(p + 8), loadU64(p + 16)}};
    case LumiquillMessageType::releaseAll: return LumiquillProtocolMessage{LumiquillReleaseAll{}};
    case LumiquillMessageType::disconnect: return decodeDisconnect(p);
  }
  return Error::unknownRequiredMessage(rawType);  // unreachable: `type` came from the checked conversion
}

}  // namespace

LumiquillResult<Bytes> encode(const LumiquillProtocolFrame& frame) {
  if (frame.sessionID == 0) return Error::invalidSessionID();
  if (frame.sequence == 0) return Error::invalidSequence(0);
  auto shape = std::visit(Encoder{}, frame.message);
  if (!shape) return shape.error();
  if (shape->payloadLength > C::maximumPayloadLength) return Error::payloadTooLarge(shape->payloadLength);

  Bytes out;
  out.reserve(C::headerLength + shape->payloadLength);
  BigEndianWriter w(out);
  w.bytes(C::magic);
  w.u8(C::majorVersion);
  w.u8(C::minorVersion);
  w.u16(shape->type);
  w.u16(shape->flags);
  w.u16(0);
  w.u32(static_cast<std::uint32_t>(shape->payloadLength));
  w.u64(frame.sessionID);
  w.u64(frame.sequence);
  w.u64(frame.timestampMicros);
  std::visit(PayloadWriter{w}, frame.message);
  return out;
}

LumiquillResult<LumiquillWireHeader> decodeHeader(ByteView bytes, std::size_t maximumPayloadLength) {
  if (bytes.size() < C::headerLength) return Error::invalidFrameLength(C::headerLength, bytes.size());
  const std::uint8_t* p = bytes.data();
  if (!std::equal(C::magic.begin(), C::magic.end(), p)) return Error::invalidMagic();
  std::uint8_t major = p[kVersionOffset], minor = p[kVersionOffset + 1];
  if (major != C::majorVersion || minor != C::minorVersion) return Error::unsupportedVersion(major, minor);
  LumiquillWireHeader h;
  h.messageType = loadU16(p + kTypeOffset);
  h.flags = loadU16(p + kFlagsOffset);
  if (h.flags > C::optionalMessageFlag) return Error::unsupportedFlags(h.flags);
  if (loadU16(p + kReservedOffset) != 0) return Error::invalidReservedField();
  h.payloadLength = loadU32(p + kLengthOffset);
  if (h.payloadLength > C::maximumPayloadLength || h.payloadLength > maximumPayloadLength)
    return Error::payloadTooLarge(h.payloadLength);
  h.sessionID = loadU64(p + kSessionOffset);
  if (h.sessionID == 0) return Error::invalidSessionID();
  h.sequence = loadU64(p + kSequenceOffset);
  if (h.sequence == 0) return Error::invalidSequence(0);
  h.timestampMicros = loadU64(p + kTimestampOffset);
  return h;
}

LumiquillResult<LumiquillProtocolFrame> decode(ByteView bytes, std::size_t maximumPayloadLength) {
  auto header = decodeHeader(bytes, maximumPayloadLength);
  if (!header) return header.error();
  std::size_t frameLength = C::headerLength + header->payloadLength;
  if (bytes.size() != frameLength) return Error::invalidFrameLength(frameLength, bytes.size());
  auto message = decodeMessage(header->messageType, header->flags, bytes.subspan(C::headerLength));
  if (!message) return message.error();
  return LumiquillProtocolFrame{header->sessionID, header->sequence, header->timestampMicros,
                                std::move(message).value()};
}

}  // namespace lq::LumiquillProtocolCodec
