#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "protocol/LumiquillProtocolCodec.h"
#include "protocol/ProtocolTestSupport.h"

namespace lq {
namespace {

using namespace testing_support;
using Error = LumiquillProtocolError;
using Rule = LumiquillPayloadRule;
constexpr std::size_t kLimit = 4096;

Error invalid(Rule rule) { return Error::invalidPayload(rule); }

// ---- round trip of every message type against hand-laid bytes ----

struct RoundTripCase {
  const char* name;
  LumiquillProtocolMessage message;
  std::uint16_t type;
  std::uint16_t flags;
  Bytes payload;
};

std::vector<RoundTripCase> roundTripCases() {
  return {
      {"hello", LumiquillHello{0x1F, 4096, 1000}, 0x0001, 0,
       bytes({1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1F, 0, 0, 0x10, 0, 0, 0, 0x03, 0xE8})},
      {"helloAck accepted", LumiquillHelloAcknowledgement{0, 1, 0, 0x721F, 256, 250}, 0x0002, 0,
       bytes({0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x72, 0x1F, 0, 0, 0x01, 0, 0, 0, 0, 0xFA, 0, 0, 0, 0})},
      {"helloAck rejected", LumiquillHelloAcknowledgement{3, 0, 0, 0, 0, 0}, 0x0002, 0,
       bytes({3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"pointerDelta", LumiquillPointerDelta{-256, 512}, 0x0100, 0, bytes({0xFF, 0xFF, 0xFF, 0x00, 0, 0, 0x02, 0})},
      {"buttonState", LumiquillButtonState{1, 1, 2}, 0x0101, 0, bytes({0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0})},
      {"scrollDelta",
       LumiquillScrollDelta{-1'048'576, 300, LumiquillScrollPhase::began, LumiquillMomentumPhase::ended, 1, 7}, 0x0102,
       0, bytes({0xFF, 0xF0, 0, 0, 0, 0, 0x01, 0x2C, 1, 3, 0, 1, 0, 0, 0, 7})},
      {"action", LumiquillAction{5, LumiquillActionPhase::cancelled, -65'536}, 0x0103, 1,
       bytes({0, 5, 4, 0, 0xFF, 0xFF, 0, 0})},
      {"ping", LumiquillPing{0x0102030405060708}, 0x0200, 0, bytes({1, 2, 3, 4, 5, 6, 7, 8})},
      {"pong", LumiquillPong{1, 2, 0xFFFFFFFFFFFFFFFF}, 0x0201, 0,
       bytes({0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"disconnect", LumiquillDisconnect{2, 0xDEADBEEF}, 0x02FF, 0, bytes({0, 2, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF})},
      {"unknownOptional", LumiquillUnknownOptional{0x0300, bytesOf("{}")}, 0x0300, 1, bytesOf("{}")},
      {"unknownOptional empty", LumiquillUnknownOptional{0xFFFF, {}}, 0xFFFF, 1, {}},
      {"releaseAll", LumiquillReleaseAll{}, 0x02FE, 0, {}},
  };
}

TEST(LumiquillProtocolCodec, EveryMessageTypeEncodesToItsLayoutAndDecodesBack) {
  for (const auto& c : roundTripCases()) {
    SCOPED_TRACE(c.name);
    LumiquillProtocolFrame frame{0x1122334455667788, 42, 0x0102030405060708, c.message};
    RawHeader h;
    h.type = c.type;
    h.flags = c.flags;
    h.sequence = 42;
    Bytes expected = rawFrame(h, c.payload);

    auto encoded = LumiquillProtocolCodec::encode(frame);
    ASSERT_TRUE(encoded.ok()) << encoded.error().description();
    EXPECT_EQ(toHex(*encoded), toHex(expected));

    auto decoded = LumiquillProtocolCodec::decode(expected, kLimit);
    ASSERT_TRUE(decoded.ok()) << decoded.error().description();
    EXPECT_EQ(*decoded, frame);
  }
}

TEST(LumiquillProtocolCodec, MessageTypeTableMatchesTheWire) {
  struct Row {
    LumiquillMessageType type;
    std::uint16_t raw;
    std::uint16_t flags;
    std::size_t length;
  };
  const Row rows[] = {
      {LumiquillMessageType::hello, 0x0001, 0, 24},       {LumiquillMessageType::helloAck, 0x0002, 0, 24},
      {LumiquillMessageType::pointerDelta, 0x0100, 0, 8}, {LumiquillMessageType::buttonState, 0x0101, 0, 12},
      {LumiquillMessageType::scrollDelta, 0x0102, 0, 16}, {LumiquillMessageType::action, 0x0103, 1, 8},
      {LumiquillMessageType::ping, 0x0200, 0, 8},         {LumiquillMessageType::pong, 0x0201, 0, 24},
      {LumiquillMessageType::releaseAll, 0x02FE, 0, 0},   {LumiquillMessageType::disconnect, 0x02FF, 0, 8},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(rawValue(r.type), r.raw);
    EXPECT_EQ(lumiquillMessageType(r.raw), r.type);
    EXPECT_EQ(info(r.type).flags, r.flags);
    EXPECT_EQ(info(r.type).payloadLength, r.length);
  }
  for (std::uint16_t raw : {0x0000, 0x0003, 0x0104, 0x02FD, 0x0300, 0xFFFF}) EXPECT_FALSE(lumiquillMessageType(raw));
}

TEST(LumiquillProtocolCodec, PhaseConversionsRefuseValuesBeyondTheirCases) {
  EXPECT_EQ(lumiquillScrollPhase(4), LumiquillScrollPhase::cancelled);
  EXPECT_FALSE(lumiquillScrollPhase(5));
  EXPECT_EQ(lumiquillMomentumPhase(3), LumiquillMomentumPhase::ended);
  EXPECT_FALSE(lumiquillMomentumPhase(4));
  EXPECT_EQ(lumiquillActionPhase(0), LumiquillActionPhase::triggered);
  EXPECT_EQ(lumiquillActionPhase(4), LumiquillActionPhase::cancelled);
  EXPECT_FALSE(lumiquillActionPhase(5));
  EXPECT_FALSE(systemNavigationAction(1));
  EXPECT_EQ(systemNavigationAction(2), LumiquillSystemNavigationAction::swipeUp);
  EXPECT_EQ(systemNavigationAction(7), LumiquillSystemNavigationAction::pinchOut);
  EXPECT_FALSE(systemNavigationAction(8));
  EXPECT_EQ(twoFingerAction(8), LumiquillTwoFingerAction::zoomIn);
  EXPECT_EQ(twoFingerAction(13), LumiquillTwoFingerAction::historyForward);
  EXPECT_FALSE(twoFingerAction(14));
}

// ---- value ranges: the encoder and the decoder give the same verdict ----

// Lays a message's fields out by hand, whatever their values.
Bytes layout(const LumiquillProtocolMessage& message) {
  Bytes p;
  BigEndianWriter w(p);
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, LumiquillHello>) {
          w.bytes(bytes({1, 0, 1, 0, 1, 0, 0, 0}));
          w.u64(m.capabilities), w.u32(m.maximumPayload), w.u32(m.heartbeatMilliseconds);
        } else if constexpr (std::is_same_v<T, LumiquillHelloAcknowledgement>) {
          w.u8(m.status), w.u8(m.selectedMajor), w.u8(m.selectedMinor), w.u8(0);
          w.u64(m.capabilities), w.u32(m.maximumPayload), w.u32(m.heartbeatMilliseconds), w.u32(0);
        } else if constexpr (std::is_same_v<T, LumiquillPointerDelta>) {
          w.i32(m.deltaX), w.i32(m.deltaY);
        } else if constexpr (std::is_same_v<T, LumiquillButtonState>) {
          w.u32(m.buttonsDown), w.u32(m.changedButtons), w.u16(m.clickCount), w.u16(0);
        } else if constexpr (std::is_same_v<T, LumiquillScrollDelta>) {
          w.i32(m.deltaX), w.i32(m.deltaY), w.u8(rawValue(m.phase)), w.u8(rawValue(m.momentumPhase));
          w.u16(m.flags), w.u32(m.gestureID);
        } else if constexpr (std::is_same_v<T, LumiquillAction>) {
          w.u16(m.slot), w.u8(rawValue(m.phase)), w.u8(0), w.i32(m.value);
        } else if constexpr (std::is_same_v<T, LumiquillDisconnect>) {
          w.u16(m.reason), w.u16(0), w.u32(m.detail);
        }
      },
      message);
  return p;
}

std::uint16_t typeOf(const LumiquillProtocolMessage& message) {
  constexpr std::uint16_t types[] = {0x0001, 0x0002, 0x0100, 0x0101, 0x0102, 0x0103, 0x0200, 0x0201, 0x02FF, 0, 0x02FE};
  return types[message.index()];
}

struct RangeCase {
  const char* name;
  LumiquillProtocolMessage message;
  std::optional<Rule> broken;  // nothing: valid
};

std::vector<RangeCase> rangeCases() {
  using S = LumiquillScrollPhase;
  using M = LumiquillMomentumPhase;
  using A = LumiquillActionPhase;
  const std::int32_t p = 8'388'608, s = 1'048'576, v = 1'048'576;
  return {
      {"hello required bits only", LumiquillHello{0x3, 4096, 1000}, {}},
      {"hello every defined bit", LumiquillHello{0x7FFF, 4096, 1000}, {}},
      {"hello without buttons", LumiquillHello{0x1, 4096, 1000}, Rule::helloCapabilities},
      {"hello without pointer", LumiquillHello{0x2, 4096, 1000}, Rule::helloCapabilities},
      {"hello bit 15", LumiquillHello{0x3 | 0x8000, 4096, 1000}, Rule::helloCapabilities},
      {"hello bit 63", LumiquillHello{0x3 | (1ull << 63), 4096, 1000}, Rule::helloCapabilities},
      {"hello payload 255", LumiquillHello{0x3, 255, 1000}, Rule::helloPayloadLimit},
      {"hello payload 256", LumiquillHello{0x3, 256, 1000}, {}},
      {"hello payload 4097", LumiquillHello{0x3, 4097, 1000}, Rule::helloPayloadLimit},
      {"hello payload 8192 before heartbeat", LumiquillHello{0x3, 8192, 0}, Rule::helloPayloadLimit},
      {"hello heartbeat 249", LumiquillHello{0x3, 4096, 249}, Rule::heartbeatInterval},
      {"hello heartbeat 250", LumiquillHello{0x3, 4096, 250}, {}},
      {"hello heartbeat 5000", LumiquillHello{0x3, 4096, 5000}, {}},
      {"hello heartbeat 5001", LumiquillHello{0x3, 4096, 5001}, Rule::heartbeatInterval},

      {"ack status 5", LumiquillHelloAcknowledgement{5, 0, 0, 0, 0, 0}, Rule::helloAckStatus},
      {"ack accepted limits", LumiquillHelloAcknowledgement{0, 1, 0, 0x3, 4096, 5000}, {}},
      {"ack accepted version 0.0", LumiquillHelloAcknowledgement{0, 0, 0, 0x3, 4096, 1000}, Rule::acceptedHelloAck},
      {"ack accepted version 1.1", LumiquillHelloAcknowledgement{0, 1, 1, 0x3, 4096, 1000}, Rule::acceptedHelloAck},
      {"ack accepted with actions", LumiquillHelloAcknowledgement{0, 1, 0, 0xB, 4096, 1000}, {}},
      {"ack accepted caps 1", LumiquillHelloAcknowledgement{0, 1, 0, 0x1, 4096, 1000}, Rule::acceptedHelloAck},
      {"ack accepted caps 0x8003", LumiquillHelloAcknowledgement{0, 1, 0, 0x8003, 4096, 1000}, Rule::acceptedHelloAck},
      {"ack accepted payload 255", LumiquillHelloAcknowledgement{0, 1, 0, 0x3, 255, 1000}, Rule::acceptedHelloAck},
      {"ack accepted heartbeat 5001", LumiquillHelloAcknowledgement{0, 1, 0, 0x3, 4096, 5001}, Rule::acceptedHelloAck},
      {"ack rejected 1 zeros", LumiquillHelloAcknowledgement{1, 0, 0, 0, 0, 0}, {}},
      {"ack rejected 4 zeros", LumiquillHelloAcknowledgement{4, 0, 0, 0, 0, 0}, {}},
      {"ack rejected with major", LumiquillHelloAcknowledgement{1, 1, 0, 0, 0, 0}, Rule::rejectedHelloAckValues},
      {"ack rejected with minor", LumiquillHelloAcknowledgement{2, 0, 1, 0, 0, 0}, Rule::rejectedHelloAckValues},
      {"ack rejected with caps", LumiquillHelloAcknowledgement{1, 0, 0, 0x3, 0, 0}, Rule::rejectedHelloAckValues},
      {"ack rejected with payload", LumiquillHelloAcknowledgement{3, 0, 0, 0, 256, 0}, Rule::rejectedHelloAckValues},
      {"ack rejected with heartbeat", LumiquillHelloAcknowledgement{4, 0, 0, 0, 0, 250}, Rule::rejectedHelloAckValues},

      {"pointer at the limits", LumiquillPointerDelta{p, -p}, {}},
      {"pointer x above", LumiquillPointerDelta{p + 1, 0}, Rule::pointerDeltaRange},
      {"pointer x below", LumiquillPointerDelta{-p - 1, 0}, Rule::pointerDeltaRange},
      {"pointer y above", LumiquillPointerDelta{0, p + 1}, Rule::pointerDeltaRange},
      {"pointer y extreme", LumiquillPointerDelta{0, std::numeric_limits<std::int32_t>::min()},
       Rule::pointerDeltaRange},

      {"buttons at the limits", LumiquillButtonState{31, 31, 255}, {}},
      {"buttons smallest", LumiquillButtonState{0, 1, 1}, {}},
      {"buttons down 32", LumiquillButtonState{32, 1, 1}, Rule::buttonState},
      {"buttons changed 0", LumiquillButtonState{3, 0, 1}, Rule::buttonState},
      {"buttons changed 32", LumiquillButtonState{0, 32, 1}, Rule::buttonState},
      {"buttons click 0", LumiquillButtonState{1, 1, 0}, Rule::buttonState},
      {"buttons click 256", LumiquillButtonState{1, 1, 256}, Rule::buttonState},

      {"scroll at the limits", LumiquillScrollDelta{s, -s, S::changed, M::changed, 1, 0xFFFFFFFF}, {}},
      {"scroll x above", LumiquillScrollDelta{s + 1, 0, S::changed, M::none, 0, 1}, Rule::scrollDelta},
      {"scroll y below", LumiquillScrollDelta{0, -s - 1, S::changed, M::none, 0, 1}, Rule::scrollDelta},
      {"scroll flags 2", LumiquillScrollDelta{0, 0, S::changed, M::none, 2, 1}, Rule::scrollDelta},
      {"scroll gesture 0", LumiquillScrollDelta{0, 0, S::began, M::none, 0, 0}, Rule::scrollDelta},
      {"scroll cancelled with delta", LumiquillScrollDelta{0, 1, S::cancelled, M::none, 0, 1},
       Rule::cancelledScrollDelta},
      {"scroll cancelled still", LumiquillScrollDelta{0, 0, S::cancelled, M::none, 0, 1}, {}},
      {"scroll cancelled range first", LumiquillScrollDelta{s + 1, 0, S::cancelled, M::none, 0, 1}, Rule::scrollDelta},

      {"action slot 1 triggered", LumiquillAction{1, A::triggered, 65'536}, {}},
      {"action slot 255", LumiquillAction{255, A::began, -v}, {}},
      {"action slot 0", LumiquillAction{0, A::began, 0}, Rule::action},
      {"action slot 256", LumiquillAction{256, A::began, 0}, Rule::action},
      {"action value above", LumiquillAction{2, A::changed, v + 1}, Rule::action},
      {"action value below", LumiquillAction{2, A::ended, -v - 1}, Rule::action},
      {"action triggered 65535", LumiquillAction{2, A::triggered, 65'535}, Rule::triggeredActionValue},
      {"action triggered slot first", LumiquillAction{0, A::triggered, 65'535}, Rule::action},

      {"disconnect reason 6", LumiquillDisconnect{6, 0xFFFFFFFF}, {}},
      {"disconnect reason 0", LumiquillDisconnect{0, 0}, {}},
      {"disconnect reason 7", LumiquillDisconnect{7, 0}, Rule::disconnectReason},
  };
}

TEST(LumiquillProtocolCodec, RangesGiveTheSameVerdictWhenEncodingAndDecoding) {
  for (const auto& c : rangeCases()) {
    SCOPED_TRACE(c.name);
    auto encoded = LumiquillProtocolCodec::encode({0x1122334455667788, 7, 0x0102030405060708, c.message});
    auto decoded = LumiquillProtocolCodec::decode(rawFrame(typeOf(c.message), layout(c.message), 7), kLimit);
    if (c.broken) {
      ASSERT_FALSE(encoded.ok());
      EXPECT_EQ(encoded.error(), invalid(*c.broken));
      ASSERT_FALSE(decoded.ok());
      EXPECT_EQ(decoded.error(), invalid(*c.broken));
    } else {
      ASSERT_TRUE(encoded.ok()) << encoded.error().description();
      ASSERT_TRUE(decoded.ok()) << decoded.error().description();
      EXPECT_EQ(decoded->message, c.message);
      EXPECT_EQ(toHex(*encoded), toHex(rawFrame(typeOf(c.message), layout(c.message), 7)));
    }
  }
}

TEST(LumiquillProtocolCodec, PayloadRuleTextsAreExact) {
  const std::pair<Rule, const char*> texts[] = {
      {Rule::helloRole, "invalid HELLO role"},
      {Rule::helloVersionRange, "unsupported HELLO version range"},
      {Rule::helloCapabilities, "invalid HELLO capabilities"},
      {Rule::helloPayloadLimit, "invalid HELLO payload limit"},
      {Rule::heartbeatInterval, "invalid heartbeat interval"},
      {Rule::helloAckStatus, "invalid HELLO_ACK status"},
      {Rule::acceptedHelloAck, "invalid accepted HELLO_ACK"},
      {Rule::rejectedHelloAckValues, "rejected HELLO_ACK contains negotiated values"},
      {Rule::pointerDeltaRange, "pointer delta out of range"},
      {Rule::buttonState, "invalid button state"},
      {Rule::scrollPhase, "invalid scroll phase"},
      {Rule::scrollDelta, "invalid scroll delta"},
      {Rule::cancelledScrollDelta, "cancelled scroll must have zero delta"},
      {Rule::actionPhase, "invalid action phase"},
      {Rule::action, "invalid action"},
      {Rule::triggeredActionValue, "triggered action must have value 1.0"},
      {Rule::disconnectReason, "invalid disconnect reason"},
      {Rule::knownTypeAsUnknown, "known message cannot be encoded as unknown"},
      {Rule::buttonChangedMask, "button changed mask does not match absolute state"},
  };
  for (const auto& [rule, expected] : texts) EXPECT_EQ(text(rule), expected);
  EXPECT_EQ(invalid(Rule::helloRole).description(), "invalidPayload(\"invalid HELLO role\")");
  EXPECT_EQ(Error::sequenceViolation(3, 5).description(), "sequenceViolation(expected: 3, received: 5)");
}

// ---- header checks, in their order ----

TEST(LumiquillProtocolCodec, HeaderChecksRunInOrderAndTheFirstFailureWins) {
  struct Case {
    const char* name;
    RawHeader header;
    std::size_t truncateTo;  // 0: whole frame
    Error expected;
  };
  auto with = [](auto change) {
    RawHeader h;
    h.type = 0x0200;
    change(h);
    return h;
  };
  const Case cases[] = {
      {"39 bytes", with([](RawHeader&) {}), 39, Error::invalidFrameLength(40, 39)},
      {"magic before everything", with([](RawHeader& h) {
         h.magic = {'L', 'M', 'Q', 'X'};
         h.major = 2, h.flags = 9, h.reserved = 1, h.payloadLength = 5000, h.sessionID = 0, h.sequence = 0;
       }),
       0, Error::invalidMagic()},
      {"version 1.1", with([](RawHeader& h) { h.minor = 1, h.flags = 9; }), 0, Error::unsupportedVersion(1, 1)},
      {"version 2.0", with([](RawHeader& h) { h.major = 2; }), 0, Error::unsupportedVersion(2, 0)},
      {"flags 2", with([](RawHeader& h) { h.flags = 2, h.reserved = 1; }), 0, Error::unsupportedFlags(2)},
      {"reserved", with([](RawHeader& h) { h.reserved = 0x0100, h.payloadLength = 5000; }), 0,
       Error::invalidReservedField()},
      {"payload 4097", with([](RawHeader& h) { h.payloadLength = 4097, h.sessionID = 0; }), 0,
       Error::payloadTooLarge(4097)},
      {"session 0", with([](RawHeader& h) { h.sessionID = 0, h.sequence = 0; }), 0, Error::invalidSessionID()},
      {"sequence 0", with([](RawHeader& h) { h.sequence = 0; }), 0, Error::invalidSequence(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes raw = rawFrame(c.header, Bytes(8, 0));
    if (c.truncateTo) raw.resize(c.truncateTo);
    auto header = LumiquillProtocolCodec::decodeHeader(raw, kLimit);
    ASSERT_FALSE(header.ok());
    EXPECT_EQ(header.error(), c.expected);
    auto decoded = LumiquillProtocolCodec::decode(raw, kLimit);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), c.expected);
  }
}

TEST(LumiquillProtocolCodec, HeaderDecoderReadsTheFirst40BytesOnly) {
  Bytes raw = encodeOrDie(frame(9, LumiquillScrollDelta{1, 2, LumiquillScrollPhase::began, {}, 0, 3}));
  raw.resize(45);  // part of the payload
  auto header = LumiquillProtocolCodec::decodeHeader(raw, kLimit);
  ASSERT_TRUE(header.ok());
  EXPECT_EQ(*header, (LumiquillWireHeader{0x0102, 0, 16, 0x1122334455667788, 9, 1009}));
}

TEST(LumiquillProtocolCodec, PayloadLimitIsTheSmallerOfTheProtocolsAndTheCallers) {
  RawHeader h;
  h.type = 0x0300;
  h.flags = 1;
  Bytes whole4097 = rawFrame(h, Bytes(4097, 0));
  EXPECT_EQ(LumiquillProtocolCodec::decode(whole4097, 1'000'000).error(), Error::payloadTooLarge(4097));
  Bytes whole4096 = rawFrame(h, Bytes(4096, 0xAB));
  EXPECT_TRUE(LumiquillProtocolCodec::decode(whole4096, 4096).ok());
  EXPECT_EQ(LumiquillProtocolCodec::decode(whole4096, 4095).error(), Error::payloadTooLarge(4096));
}

TEST(LumiquillProtocolCodec, FrameMustHoldExactlyItsPayload) {
  Bytes raw = encodeOrDie(frame(1, LumiquillPing{5}));
  Bytes shorter(raw.begin(), raw.end() - 1);
  Bytes longer = raw;
  longer.push_back(0);
  EXPECT_EQ(LumiquillProtocolCodec::decode(shorter, kLimit).error(), Error::invalidFrameLength(48, 47));
  EXPECT_EQ(LumiquillProtocolCodec::decode(longer, kLimit).error(), Error::invalidFrameLength(48, 49));
}

// ---- message checks ----

TEST(LumiquillProtocolCodec, FlagsMustMatchTheType) {
  RawHeader h;
  h.type = 0x02FE;
  EXPECT_TRUE(LumiquillProtocolCodec::decode(rawFrame(h, {}), kLimit).ok());
  h.flags = 1;
  EXPECT_EQ(LumiquillProtocolCodec::decode(rawFrame(h, {}), kLimit).error(), Error::unsupportedFlags(1));

  Bytes triggered = bytes({0, 2, 0, 0, 0, 1, 0, 0});
  h.type = 0x0103;
  h.flags = 0;
  EXPECT_EQ(LumiquillProtocolCodec::decode(rawFrame(h, triggered), kLimit).error(), Error::unsupportedFlags(0));
  h.flags = 1;
  EXPECT_TRUE(LumiquillProtocolCodec::decode(rawFrame(h, triggered), kLimit).ok());
  Bytes almostOne = bytes({0, 2, 0, 0, 0, 0, 0xFF, 0xFF});
  EXPECT_EQ(LumiquillProtocolCodec::decode(rawFrame(h, almostOne), kLimit).error(),
            invalid(Rule::triggeredActionValue));
}

TEST(LumiquillProtocolCodec, UnknownTypesDecodeOnlyWhenOptional) {
  for (std::size_t length : {0u, 3u, 4096u}) {
    Bytes payload(length, 0x5A);
    RawHeader h;
    h.type = 0x0300;
    h.flags = 1;
    auto decoded = LumiquillProtocolCodec::decode(rawFrame(h, payload), kLimit);
    ASSERT_TRUE(decoded.ok()) << decoded.error().description();
    EXPECT_EQ(decoded->message, LumiquillProtocolMessage(LumiquillUnknownOptional{0x0300, payload}));
    h.flags = 0;
    EXPECT_EQ(LumiquillProtocolCodec::decode(rawFrame(h, payload), kLimit).error(),
              Error::unknownRequiredMessage(0x0300));
  }
}

TEST(LumiquillProtocolCodec, KnownTypesNeedTheirExactLength) {
  EXPECT_EQ(LumiquillProtocolCodec::decode(rawFrame(0x0100, Bytes(9, 0)), kLimit).error(),
            Error::invalidMessageLength(LumiquillMessageType::pointerDelta, 8, 9));
  EXPECT_EQ(LumiquillProtocolCodec::decode(rawFrame(0x02FE, Bytes(1, 0)), kLimit).error(),
            Error::invalidMessageLength(LumiquillMessageType::releaseAll, 0, 1));
  EXPECT_EQ(LumiquillProtocolCodec::decode(rawFrame(0x0001, Bytes(23, 0)), kLimit).error(),
            Error::invalidMessageLength(LumiquillMessageType::hello, 24, 23));
}

TEST(LumiquillProtocolCodec, PayloadChecksRunInOrder) {
  const Bytes hello = layout(LumiquillHello{0x3, 4096, 1000});
  auto patched = [](Bytes p, std::initializer_list<std::pair<std::size_t, std::uint8_t>> changes) {
    for (auto [at, value] : changes) p[at] = value;
    return p;
  };
  struct Case {
    const char* name;
    std::uint16_t type;
    Bytes payload;
    Error expected;
  };
  const Bytes ack = layout(LumiquillHelloAcknowledgement{0, 1, 0, 0x3, 4096, 1000});
  const Bytes scroll = layout(LumiquillScrollDelta{0, 0, LumiquillScrollPhase::began, {}, 0, 1});
  const Bytes action = layout(LumiquillAction{2, LumiquillActionPhase::began, 0});
  const Case cases[] = {
      {"hello role", 0x0001, patched(hello, {{0, 2}, {1, 1}}), invalid(Rule::helloRole)},
      {"hello reserved byte 1", 0x0001, patched(hello, {{1, 1}, {3, 1}}), Error::invalidReservedField()},
      {"hello reserved byte 7", 0x0001, patched(hello, {{7, 1}, {3, 1}}), Error::invalidReservedField()},
      {"hello version range", 0x0001, patched(hello, {{5, 1}, {15, 0}}), invalid(Rule::helloVersionRange)},
      {"hello first version 2.0", 0x0001, patched(hello, {{2, 2}}), invalid(Rule::helloVersionRange)},
      {"ack reserved byte 3", 0x0002, patched(ack, {{3, 1}, {0, 9}}), Error::invalidReservedField()},
      {"ack reserved byte 23", 0x0002, patched(ack, {{23, 1}}), Error::invalidReservedField()},
      {"button reserved", 0x0101, patched(layout(LumiquillButtonState{1, 1, 1}), {{11, 1}, {0, 0xFF}}),
       Error::invalidReservedField()},
      {"scroll phase 5", 0x0102, patched(scroll, {{8, 5}, {15, 0}}), invalid(Rule::scrollPhase)},
      {"scroll momentum 4", 0x0102, patched(scroll, {{9, 4}}), invalid(Rule::scrollPhase)},
      {"action reserved", 0x0103, patched(action, {{3, 1}, {2, 9}}), Error::invalidReservedField()},
      {"action phase 5", 0x0103, patched(action, {{2, 5}, {1, 0}}), invalid(Rule::actionPhase)},
      {"disconnect reserved", 0x02FF, patched(layout(LumiquillDisconnect{7, 0}), {{2, 1}}),
       Error::invalidReservedField()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = LumiquillProtocolCodec::decode(rawFrame(c.type, c.payload), kLimit);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), c.expected);
  }
}

// ---- encoding ----

TEST(LumiquillProtocolCodec, EncodingChecksTheHeaderValuesBeforeTheMessage) {
  LumiquillProtocolMessage broken = LumiquillPointerDelta{9'000'000, 0};
  EXPECT_EQ(LumiquillProtocolCodec::encode({0, 1, 0, broken}).error(), Error::invalidSessionID());
  EXPECT_EQ(LumiquillProtocolCodec::encode({1, 0, 0, broken}).error(), Error::invalidSequence(0));
  EXPECT_EQ(LumiquillProtocolCodec::encode({1, 1, 0, broken}).error(), invalid(Rule::pointerDeltaRange));
}

TEST(LumiquillProtocolCodec, UnknownMessagesCannotCarryAKnownTypeOrTooMuch) {
  auto known = LumiquillProtocolCodec::encode(frame(1, LumiquillUnknownOptional{0x0200, {}}));
  EXPECT_EQ(known.error(), invalid(Rule::knownTypeAsUnknown));
  auto large = LumiquillProtocolCodec::encode(frame(1, LumiquillUnknownOptional{0x0300, Bytes(4097, 0)}));
  EXPECT_EQ(large.error(), Error::payloadTooLarge(4097));
  auto largest = LumiquillProtocolCodec::encode(frame(1, LumiquillUnknownOptional{0x0300, Bytes(4096, 0)}));
  ASSERT_TRUE(largest.ok());
  EXPECT_EQ(largest->size(), 40u + 4096u);
}

TEST(LumiquillProtocolCodec, EncodingRefusesPhasesOutsideTheirCases) {
  LumiquillScrollDelta scroll{0, 0, static_cast<LumiquillScrollPhase>(5), {}, 0, 1};
  EXPECT_EQ(LumiquillProtocolCodec::encode(frame(1, scroll)).error(), invalid(Rule::scrollPhase));
  scroll.phase = LumiquillScrollPhase::none;
  scroll.momentumPhase = static_cast<LumiquillMomentumPhase>(4);
  EXPECT_EQ(LumiquillProtocolCodec::encode(frame(1, scroll)).error(), invalid(Rule::scrollPhase));
  LumiquillAction action{2, static_cast<LumiquillActionPhase>(7), 0};
  EXPECT_EQ(LumiquillProtocolCodec::encode(frame(1, action)).error(), invalid(Rule::actionPhase));
}

// The fuzzers' seed frames are laid out by a script of their own; each must decode and encode
// back to the same bytes.
TEST(LumiquillProtocolCodec, SeedFramesOfTheFuzzerDecodeAndEncodeBack) {
  const char* source = std::getenv("LQ_TEST_SOURCE_DIR");
  if (source == nullptr) source = LQ_SOURCE_DIR;  // run outside CTest
  std::size_t seeds = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(source) / "fuzz/corpus/fuzz_protocol_codec")) {
    SCOPED_TRACE(entry.path().filename().string());
    auto data = readWholeFile(entry.path());
    ASSERT_TRUE(data);
    auto decoded = LumiquillProtocolCodec::decode(*data, kLimit);
    ASSERT_TRUE(decoded.ok()) << decoded.error().description();
    auto encoded = LumiquillProtocolCodec::encode(*decoded);
    ASSERT_TRUE(encoded.ok());
    EXPECT_EQ(toHex(*encoded), toHex(*data));
    ++seeds;
  }
  EXPECT_GE(seeds, 11u);  // at least one of each message type
}

}  // namespace
}  // namespace lq
