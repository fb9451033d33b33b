#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "input/InputTestSupport.h"
#include "input/MacInputSession.h"
#include "input/testing/RecordingInputEventSink.h"
#include "input/testing/SampleHelperInformation.h"
#include "platform/testing/VirtualTime.h"
#include "protocol/LumiquillProtocolConstants.h"
#include "protocol/ProtocolTestSupport.h"

namespace lq {
namespace {

using namespace testing_support;
using lq::testing::RecordingInputEventSink;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Kind = MacInputSessionState::Kind;

constexpr std::uint64_t kSession = 0x1122334455667788;
constexpr std::uint64_t kStart = 10'000'000;
constexpr std::uint64_t kAllCapabilities = 0x7FFF;

LumiquillAction triggered(std::uint16_t slot) {
  return {slot, LumiquillActionPhase::triggered, LumiquillProtocolConstants::triggeredActionValue};
}

LumiquillScrollDelta scrollMessage(Phase phase, Momentum momentum, std::int32_t x = 0, std::int32_t y = 0,
                                   std::uint32_t gesture = 1) {
  return {x, y, phase, momentum, 0, gesture};
}

// A session over a real engine and a recording sink; the App's side numbers its frames.
class MacInputSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { make(); }

  void make(std::uint64_t offered = kAllCapabilities,
            std::optional<LumiquillHelperInformation> info = lq::testing::sampleHelperInformation()) {
    session = std::make_unique<MacInputSession>(
        engine, kStart, offered, 4096, std::move(info), [this] { return permission; }, clock, diagnostics);
  }

  Bytes encoded(LumiquillProtocolMessage message, std::uint64_t sessionID = kSession) {
    return encodeOrDie({sessionID, nextSequence++, 5000 + nextSequence, std::move(message)});
  }

  MacInputSession::Responses feed(LumiquillProtocolMessage message, std::uint64_t now) {
    return session->receive(encoded(std::move(message)), now);
  }

  MacInputSession::Responses hello(std::uint64_t capabilities = 0x7BFF, std::uint32_t heartbeat = 1000,
                                   std::uint32_t maximumPayload = 4096) {
    auto responses = feed(LumiquillHello{capabilities, maximumPayload, heartbeat}, now);
    EXPECT_EQ(session->state().kind(), Kind::active);
    sink->clearEvents();
    return responses;
  }

  // Feeds one message a millisecond after the previous call.
  MacInputSession::Responses send(LumiquillProtocolMessage message) {
    now += 1000;
    return feed(std::move(message), now);
  }

  MacInputSessionFailure failure() const {
    const auto* f = session->state().failure();
    return f ? *f : MacInputSessionFailure::invalidAction();
  }

  std::shared_ptr<RecordingInputEventSink> sink = std::make_shared<RecordingInputEventSink>();
  std::shared_ptr<SafeInputEngine> engine = std::make_shared<SafeInputEngine>(sink, true, nullptr);
  lq::testing::VirtualClock clock;
  std::shared_ptr<SupportDiagnostics> diagnostics = std::make_shared<SupportDiagnostics>();
  bool permission = true;
  std::unique_ptr<MacInputSession> session;
  std::uint64_t nextSequence = 1;
  std::uint64_t now = kStart + 1000;
};

LumiquillDisconnect disconnectOf(const MacInputSessionResponse& response) {
  const auto* d = std::get_if<LumiquillDisconnect>(&response.frame.message);
  return d ? *d : LumiquillDisconnect{999, 999};
}

// MARK: - Negotiation

struct NegotiationCase {
  const char* name;
  std::uint64_t offered;
  std::uint64_t asked;
  std::optional<std::uint64_t> granted;  // nothing: refused with disconnect(5)
};

class MacInputSessionNegotiationTest : public MacInputSessionTest,
                                       public ::testing::WithParamInterface<NegotiationCase> {};

TEST_P(MacInputSessionNegotiationTest, Negotiates) {
  const NegotiationCase& c = GetParam();
  make(c.offered, std::nullopt);
  auto responses = feed(LumiquillHello{c.asked, 4096, 1000}, now);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].frame.sessionID, kSession);
  EXPECT_EQ(responses[0].frame.sequence, 1u);
  if (c.granted) {
    const auto* ack = std::get_if<LumiquillHelloAcknowledgement>(&responses[0].frame.message);
    ASSERT_TRUE(ack);
    EXPECT_EQ(*ack, (LumiquillHelloAcknowledgement{0, 1, 0, *c.granted, 4096, 1000}));
    EXPECT_EQ(session->state(), MacInputSessionState::active({kSession, *c.granted, 4096, 1000}));
  } else {
    EXPECT_EQ(disconnectOf(responses[0]), (LumiquillDisconnect{5, 0}));
    EXPECT_EQ(failure(), MacInputSessionFailure::capabilityNotNegotiated(3));
    EXPECT_EQ(engine->interruption(), InputInterruptionReason::invalidFrame);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MacInputSessionNegotiationTest,
    ::testing::Values(NegotiationCase{"basic", kAllCapabilities, 0x1F, 0x1F},
                      NegotiationCase{"neverBit10", kAllCapabilities, 0x7FFF, 0x7BFF},
                      NegotiationCase{"navigationBitsNeedSystemNavigation", kAllCapabilities, 0x2B, 0x0B},
                      NegotiationCase{"navigationBitsNeedActions", kAllCapabilities, 0x9F7, 0x17},
                      NegotiationCase{"navigationBitsKept", kAllCapabilities, 0x9FF, 0x9FF},
                      NegotiationCase{"bit9WithoutBehaviourIsGranted", kAllCapabilities, 0x203, 0x203},
                      NegotiationCase{"offerMasked", 0xFFFF'FFFF'FFFF'FFFF, 0x7FFF, 0x7BFF},
                      NegotiationCase{"shellRule", (0x9E0 & 0x1E0) | 0x721F, 0x7FFF, 0x73FF},
                      NegotiationCase{"offerWithoutButtons", 0x1, 0x1F, std::nullopt},
                      NegotiationCase{"offerWithoutPointer", 0x7BFE, 0x7FFF, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MacInputSessionTest, AcknowledgementThenStatusRecordInOneReceive) {
  auto responses = feed(LumiquillHello{0x1F, 2048, 250}, now);
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[0].frame,
            (LumiquillProtocolFrame{kSession, 1, now, LumiquillHelloAcknowledgement{0, 1, 0, 0x1F, 2048, 250}}));
  EXPECT_EQ(responses[0].encodedFrame, encodeOrDie(responses[0].frame));
  const auto* record = std::get_if<LumiquillUnknownOptional>(&responses[1].frame.message);
  ASSERT_TRUE(record);
  EXPECT_EQ(responses[1].frame.sequence, 2u);
  EXPECT_EQ(record->type, 0x0300);
  auto expected = lq::testing::sampleHelperInformation();
  expected.inputPermissionGranted = true;
  EXPECT_EQ(LumiquillHelperInformation::decoded(record->payload), expected);
  EXPECT_EQ(session->nextResponseSequence(), 3u);
  // The negotiated limit is only announced; frames stay held to 4096 bytes.
  EXPECT_EQ(session->parser().maximumPayloadLength(), 4096u);
}

TEST_F(MacInputSessionTest, HelloAskingAboveTheProtocolLimitIsAParserFailureWithoutReply) {
  Bytes raw = encoded(LumiquillHello{0x1F, 4096, 1000});
  storeU32(&raw[LumiquillProtocolConstants::headerLength + 16], 8192);  // the hello's payload limit
  EXPECT_THAT(session->receive(raw, now), IsEmpty());
  EXPECT_EQ(failure(), MacInputSessionFailure::parser(
                           LumiquillProtocolError::invalidPayload(LumiquillPayloadRule::helloPayloadLimit)));
}

TEST_F(MacInputSessionTest, WithoutAStatusRecordTheAcknowledgementIsTheOnlyReply) {
  make(kAllCapabilities, std::nullopt);
  EXPECT_EQ(hello().size(), 1u);
}

TEST_F(MacInputSessionTest, AnInvalidStatusRecordIsNeverSent) {
  auto info = lq::testing::sampleHelperInformation();
  info.product = "";
  make(kAllCapabilities, info);
  EXPECT_EQ(hello().size(), 1u);
  EXPECT_THAT(session->checkTimeout(now + 1), IsEmpty());
}

TEST_F(MacInputSessionTest, AFirstFrameOtherThanHelloIsRefusedWithItsSessionIdentifier) {
  auto responses = session->receive(encoded(LumiquillPing{7}, 0xABCD), now);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].frame, (LumiquillProtocolFrame{0xABCD, 1, now, LumiquillDisconnect{1, 0}}));
  EXPECT_EQ(failure(), MacInputSessionFailure::firstFrameMustBeHello());
}

TEST_F(MacInputSessionTest, AFrameThatEndsTheSessionStopsTheRestOfTheChunk) {
  Bytes chunk = encoded(LumiquillPing{1});
  Bytes more = encoded(LumiquillHello{0x1F, 4096, 1000});
  chunk.insert(chunk.end(), more.begin(), more.end());
  auto responses = session->receive(chunk, now);
  EXPECT_EQ(responses.size(), 1u);
  EXPECT_EQ(failure(), MacInputSessionFailure::firstFrameMustBeHello());
  EXPECT_THAT(session->receive(more, now), IsEmpty()) << "a failed session ignores bytes";
}

// MARK: - Deadlines

TEST_F(MacInputSessionTest, NoHelloWithinFiveSecondsFailsWithoutAFrame) {
  EXPECT_THAT(session->checkTimeout(kStart + 4'999'999), IsEmpty());
  EXPECT_EQ(session->state().kind(), Kind::awaitingHello);
  EXPECT_THAT(session->checkTimeout(kStart - 1), IsEmpty()) << "a time before the start never expires";
  EXPECT_EQ(session->state().kind(), Kind::awaitingHello);
  EXPECT_THAT(session->checkTimeout(kStart + 5'000'000), IsEmpty());
  EXPECT_EQ(failure(), MacInputSessionFailure::handshakeTimeout());
  EXPECT_EQ(engine->interruption(), InputInterruptionReason::timeout);
  EXPECT_THAT(session->checkTimeout(kStart + 9'000'000), IsEmpty());
}

TEST_F(MacInputSessionTest, HeartbeatSilenceOfThreeIntervalsFailsWithDisconnect2) {
  make(kAllCapabilities, std::nullopt);
  hello(0x1F, 250);
  const std::uint64_t last = now;
  EXPECT_THAT(session->checkTimeout(last + 749'999), IsEmpty());
  EXPECT_THAT(session->checkTimeout(last - 1), IsEmpty());
  EXPECT_EQ(session->state().kind(), Kind::active);
  auto responses = session->checkTimeout(last + 750'000);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].frame, (LumiquillProtocolFrame{kSession, 2, last + 750'000, LumiquillDisconnect{2, 0}}));
  EXPECT_EQ(failure(), MacInputSessionFailure::heartbeatTimeout());
  EXPECT_EQ(engine->interruption(), InputInterruptionReason::timeout);
}

TEST_F(MacInputSessionTest, EveryAcceptedFrameRestartsTheHeartbeat) {
  hello(0x1F, 250);
  now += 700'000;
  feed(LumiquillPointerDelta{0, 0}, now);
  EXPECT_THAT(session->checkTimeout(now + 749'999), IsEmpty());
  EXPECT_EQ(session->state().kind(), Kind::active);
}

TEST_F(MacInputSessionTest, BytesArrivingAfterTheHeartbeatLimitAreNotParsed) {
  hello(0x1F, 250);
  ASSERT_TRUE(engine->setButton(InputButton::left, true, 1));
  auto responses = session->receive(encoded(LumiquillPointerDelta{256, 0}), now + 750'000);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(disconnectOf(responses[0]).reason, 2);
  EXPECT_THAT(sink->events(), ElementsAre(press(InputButton::left), release(InputButton::left)));
}

TEST_F(MacInputSessionTest, APartialFrameThatTimesOutFailsTheParser) {
  hello(0x1F, 5000);
  Bytes pointer = encoded(LumiquillPointerDelta{256, 0});
  EXPECT_THAT(session->receive(ByteView(pointer).first(10), now), IsEmpty());
  auto responses = session->checkTimeout(now + 2'000'000);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(disconnectOf(responses[0]).reason, 1);
  EXPECT_EQ(failure(), MacInputSessionFailure::parser(LumiquillProtocolError::frameTimedOut()));
}

// MARK: - Parser failures

TEST_F(MacInputSessionTest, ABadHeaderIsAnsweredOnlyOnceActive) {
  Bytes bad = encoded(LumiquillPing{1});
  bad[0] = 'X';
  EXPECT_THAT(session->receive(bad, now), IsEmpty());
  EXPECT_EQ(failure(), MacInputSessionFailure::parser(LumiquillProtocolError::invalidMagic()));

  make();
  nextSequence = 1;
  hello();
  bad = encoded(LumiquillPing{1});
  bad[0] = 'X';
  auto responses = session->receive(bad, now);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].frame, (LumiquillProtocolFrame{kSession, 3, now, LumiquillDisconnect{1, 0}}));
  EXPECT_EQ(failure(), MacInputSessionFailure::parser(LumiquillProtocolError::invalidMagic()));
  EXPECT_EQ(engine->interruption(), InputInterruptionReason::invalidFrame);
}

TEST_F(MacInputSessionTest, AHelloEarlierInTheChunkMakesAParserErrorAnswered) {
  make(kAllCapabilities, std::nullopt);
  Bytes chunk = encoded(LumiquillHello{0x1F, 4096, 1000});
  Bytes bad = encoded(LumiquillPing{1});
  bad[4] = 2;  // unsupported version
  chunk.insert(chunk.end(), bad.begin(), bad.end());
  auto responses = session->receive(chunk, now);
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<LumiquillHelloAcknowledgement>(responses[0].frame.message));
  EXPECT_EQ(responses[1].frame, (LumiquillProtocolFrame{kSession, 2, now, LumiquillDisconnect{1, 0}}));
  EXPECT_EQ(failure().kind(), MacInputSessionFailure::Kind::parser);
}

TEST_F(MacInputSessionTest, ASequenceGapFailsTheSession) {
  hello();
  nextSequence += 1;
  auto responses = send(LumiquillPointerDelta{256, 0});
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(failure(), MacInputSessionFailure::parser(LumiquillProtocolError::sequenceViolation(2, 3)));
}

// MARK: - Status record

TEST_F(MacInputSessionTest, AChangedPermissionIsAnnouncedOnceAtTheNextCheck) {
  hello();
  EXPECT_THAT(session->checkTimeout(now + 1), IsEmpty()) << "unchanged: not sent again";
  permission = false;
  auto responses = session->checkTimeout(now + 2);
  ASSERT_EQ(responses.size(), 1u);
  const auto* record = std::get_if<LumiquillUnknownOptional>(&responses[0].frame.message);
  ASSERT_TRUE(record);
  EXPECT_EQ(LumiquillHelperInformation::decoded(record->payload)->inputPermissionGranted, false);
  EXPECT_THAT(session->checkTimeout(now + 3), IsEmpty());
  permission = true;
  EXPECT_EQ(session->checkTimeout(now + 4).size(), 1u);
}

TEST_F(MacInputSessionTest, WithoutAPermissionProviderTheRecordKeepsItsOwnField) {
  auto info = lq::testing::sampleHelperInformation();
  session =
      std::make_unique<MacInputSession>(engine, kStart, kAllCapabilities, 4096, info, nullptr, clock, diagnostics);
  auto responses = hello();
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(LumiquillHelperInformation::decoded(std::get<LumiquillUnknownOptional>(responses[1].frame.message).payload),
            info);
}

// MARK: - Closing

TEST_F(MacInputSessionTest, StreamClosedReleasesOnceAndEndsDisconnected) {
  hello();
  ASSERT_TRUE(send(LumiquillButtonState{1, 1, 1}).empty());
  session->streamClosed();
  EXPECT_EQ(session->state(), MacInputSessionState::disconnected());
  EXPECT_EQ(engine->interruption(), InputInterruptionReason::disconnected);
  EXPECT_THAT(sink->events(), ElementsAre(press(InputButton::left), release(InputButton::left)));
  engine->handleInterruption(InputInterruptionReason::macSleep);
  session->streamClosed();
  EXPECT_EQ(engine->interruption(), InputInterruptionReason::macSleep) << "a second close does nothing";
  EXPECT_THAT(session->receive(encoded(LumiquillPing{1}), now), IsEmpty());
  EXPECT_THAT(session->checkTimeout(now + 60'000'000), IsEmpty());
}

TEST_F(MacInputSessionTest, StreamClosedAfterAFailureStillReleases) {
  EXPECT_THAT(session->checkTimeout(kStart + 5'000'000), IsEmpty());
  session->streamClosed();
  EXPECT_EQ(session->state(), MacInputSessionState::disconnected());
  EXPECT_EQ(engine->interruption(), InputInterruptionReason::disconnected);
}

// MARK: - Dispatch

TEST_F(MacInputSessionTest, PointerDeltasAreIn256thsOfAPoint) {
  hello();
  EXPECT_THAT(send(LumiquillPointerDelta{256, -512}), IsEmpty());
  EXPECT_THAT(send(LumiquillPointerDelta{1, 1}), IsEmpty());
  EXPECT_THAT(sink->events(),
              ElementsAre(InputSinkEvent::pointer(1.0, -2.0, {}), InputSinkEvent::pointer(0.00390625, 0.00390625, {})));
}

TEST_F(MacInputSessionTest, ButtonStatesSetLeftThenRight) {
  hello();
  EXPECT_THAT(send(LumiquillButtonState{3, 3, 2}), IsEmpty());
  EXPECT_THAT(send(LumiquillButtonState{2, 1, 2}), IsEmpty());
  EXPECT_THAT(send(LumiquillButtonState{0, 2, 1}), IsEmpty());
  EXPECT_THAT(sink->events(), ElementsAre(press(InputButton::left, 2), press(InputButton::right, 2),
                                          release(InputButton::left, 2), release(InputButton::right, 1)));
}

struct UnsupportedButtonCase {
  std::uint32_t down;
  std::uint32_t changed;
  std::uint32_t other;
};

TEST_F(MacInputSessionTest, ButtonsOtherThanLeftAndRightAreRefused) {
  for (const UnsupportedButtonCase& c : {UnsupportedButtonCase{4, 4, 4}, UnsupportedButtonCase{0x19, 0x19, 0x18}}) {
    SCOPED_TRACE(c.down);
    make();
    nextSequence = 1;
    hello();
    auto responses = send(LumiquillButtonState{c.down, c.changed, 1});
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(disconnectOf(responses[0]), (LumiquillDisconnect{5, 0}));
    EXPECT_EQ(failure(), MacInputSessionFailure::unsupportedButtonMask(c.other));
    EXPECT_THAT(sink->events(), IsEmpty());
  }
}

struct CapabilityCase {
  const char* name;
  std::uint64_t negotiated;
  std::variant<LumiquillScrollDelta, LumiquillAction> message;
  std::optional<InputSinkEvent> posted;  // nothing: refused
  std::uint64_t missing = 0;             // the bit named when refused; 0 for invalidAction
};

class MacInputSessionCapabilityTest : public MacInputSessionTest,
                                      public ::testing::WithParamInterface<CapabilityCase> {};

TEST_P(MacInputSessionCapabilityTest, CommandsNeedTheirCapabilities) {
  const CapabilityCase& c = GetParam();
  hello(c.negotiated);
  auto responses = send(std::visit([](const auto& m) { return LumiquillProtocolMessage{m}; }, c.message));
  if (c.posted) {
    EXPECT_THAT(responses, IsEmpty());
    EXPECT_THAT(sink->events(), ElementsAre(*c.posted));
    EXPECT_EQ(session->state().kind(), Kind::active);
    return;
  }
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(disconnectOf(responses[0]), (LumiquillDisconnect{5, 0}));
  EXPECT_EQ(failure(), c.missing ? MacInputSessionFailure::capabilityNotNegotiated(c.missing)
                                 : MacInputSessionFailure::invalidAction());
  EXPECT_THAT(sink->events(), IsEmpty());
  EXPECT_EQ(engine->interruption(), InputInterruptionReason::invalidFrame);
}

using Nav = LumiquillSystemNavigationAction;
using Two = LumiquillTwoFingerAction;

INSTANTIATE_TEST_SUITE_P(
    Table, MacInputSessionCapabilityTest,
    ::testing::Values(
        CapabilityCase{"scrollNegotiated", 0x7, scrollMessage(Phase::began, Momentum::none),
                       scrollEvent(0, 0, Phase::began, Momentum::none)},
        CapabilityCase{"scrollNotNegotiated", 0x3, scrollMessage(Phase::began, Momentum::none), std::nullopt, 0x4},
        CapabilityCase{"actionsNotNegotiated", 0x17, triggered(1), std::nullopt, 0x8},
        CapabilityCase{"lookUp", 0xB, triggered(1), InputSinkEvent::lookupAtPointer()},
        CapabilityCase{"navigationNeedsSystemNavigation", 0xB, triggered(2), std::nullopt, 0x10},
        CapabilityCase{"everyNavigationWithoutSingleBits", 0x1F, triggered(6),
                       InputSinkEvent::systemNavigation(Nav::pinchIn)},
        CapabilityCase{"singleBitsNegotiatedButNotThisOne", 0x3F, triggered(6), std::nullopt, 0x100},
        CapabilityCase{"swipeUpBit", 0x3F, triggered(2), InputSinkEvent::systemNavigation(Nav::swipeUp)},
        CapabilityCase{"swipeDownBit", 0x5F, triggered(3), InputSinkEvent::systemNavigation(Nav::swipeDown)},
        CapabilityCase{"swipeRightBit", 0x9F, triggered(4), InputSinkEvent::systemNavigation(Nav::swipeRight)},
        CapabilityCase{"swipeLeftBit", 0x9F, triggered(5), InputSinkEvent::systemNavigation(Nav::swipeLeft)},
        CapabilityCase{"swipeDownWithoutItsBit", 0x9F, triggered(3), std::nullopt, 0x40},
        CapabilityCase{"pinchOutBit", 0x81F, triggered(7), InputSinkEvent::systemNavigation(Nav::pinchOut)},
        CapabilityCase{"pinchOutWithoutItsBit", 0x11F, triggered(7), std::nullopt, 0x800},
        CapabilityCase{"zoomIn", 0x100B, triggered(8), InputSinkEvent::twoFingerAction(Two::zoomIn)},
        CapabilityCase{"zoomOut", 0x100B, triggered(9), InputSinkEvent::twoFingerAction(Two::zoomOut)},
        CapabilityCase{"zoomNotNegotiated", 0x6FFF, triggered(9), std::nullopt, 0x1000},
        CapabilityCase{"rotateCounterclockwise", 0x200B, triggered(10),
                       InputSinkEvent::twoFingerAction(Two::rotateCounterclockwise)},
        CapabilityCase{"rotateClockwise", 0x200B, triggered(11), InputSinkEvent::twoFingerAction(Two::rotateClockwise)},
        CapabilityCase{"rotateNotNegotiated", 0x000B, triggered(10), std::nullopt, 0x2000},
        CapabilityCase{"historyBack", 0x400B, triggered(12), InputSinkEvent::twoFingerAction(Two::historyBack)},
        CapabilityCase{"historyForward", 0x400B, triggered(13), InputSinkEvent::twoFingerAction(Two::historyForward)},
        CapabilityCase{"historyNotNegotiated", 0x3FFF, triggered(13), std::nullopt, 0x4000},
        CapabilityCase{"slot14", 0x7BFF, triggered(14), std::nullopt},
        CapabilityCase{"slot255", 0x7BFF, triggered(255), std::nullopt},
        CapabilityCase{"actionBegan", 0x7BFF, LumiquillAction{1, LumiquillActionPhase::began, 0}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MacInputSessionTest, ActionsAreRefusedDuringAPressAScrollOrPendingMomentum) {
  struct Case {
    const char* name;
    std::vector<LumiquillProtocolMessage> before;
  };
  const std::vector<Case> cases{
      {"buttonHeld", {LumiquillButtonState{2, 2, 1}}},
      {"scrollGesture", {scrollMessage(Phase::began, Momentum::none)}},
      {"pendingMomentum", {scrollMessage(Phase::began, Momentum::none), scrollMessage(Phase::ended, Momentum::began)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    nextSequence = 1;
    hello();
    for (const auto& m : c.before) ASSERT_THAT(send(m), IsEmpty());
    auto responses = send(triggered(1));
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(disconnectOf(responses[0]).reason, 5);
    EXPECT_EQ(failure(), MacInputSessionFailure::invalidAction());
    EXPECT_TRUE(engine->heldButtonsEmpty());
    EXPECT_FALSE(session->hasScrollSeries());
    EXPECT_TRUE(sink->isQuiescent());
  }
}

// MARK: - Scroll transitions

struct TransitionCase {
  const char* name;
  std::vector<LumiquillScrollDelta> before;
  LumiquillScrollDelta message;
  bool valid;
};

class MacInputSessionScrollTransitionTest : public MacInputSessionTest,
                                            public ::testing::WithParamInterface<TransitionCase> {};

TEST_P(MacInputSessionScrollTransitionTest, OnlyTheTableRowsAreValid) {
  const TransitionCase& c = GetParam();
  hello();
  for (const auto& m : c.before) ASSERT_THAT(send(m), IsEmpty());
  auto responses = send(c.message);
  if (c.valid) {
    EXPECT_THAT(responses, IsEmpty());
    EXPECT_EQ(session->state().kind(), Kind::active);
    return;
  }
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(disconnectOf(responses[0]), (LumiquillDisconnect{1, 0}));
  EXPECT_EQ(failure(), MacInputSessionFailure::invalidScrollSequence());
  EXPECT_TRUE(sink->isQuiescent());
  EXPECT_FALSE(session->hasScrollSeries());
}

const LumiquillScrollDelta kBegan = scrollMessage(Phase::began, Momentum::none);
const LumiquillScrollDelta kMomentumStart = scrollMessage(Phase::ended, Momentum::began);

INSTANTIATE_TEST_SUITE_P(
    Table, MacInputSessionScrollTransitionTest,
    ::testing::Values(
        // From no series: only a zero began.
        TransitionCase{"began", {}, kBegan, true},
        TransitionCase{"beganWithDelta", {}, scrollMessage(Phase::began, Momentum::none, 1, 0), false},
        TransitionCase{"changedWithoutBegan", {}, scrollMessage(Phase::changed, Momentum::none, 1, 0), false},
        TransitionCase{"momentumWithoutGesture", {}, scrollMessage(Phase::none, Momentum::changed, 1, 0), false},
        TransitionCase{"cancelWithoutGesture", {}, scrollMessage(Phase::cancelled, Momentum::none), false},
        // During a touch series of the same gesture.
        TransitionCase{"changed", {kBegan}, scrollMessage(Phase::changed, Momentum::none, 0, -5), true},
        TransitionCase{"changedZero", {kBegan}, scrollMessage(Phase::changed, Momentum::none), false},
        TransitionCase{"changedOtherGesture", {kBegan}, scrollMessage(Phase::changed, Momentum::none, 1, 0, 2), false},
        TransitionCase{"beganAgain", {kBegan}, kBegan, false},
        TransitionCase{"ended", {kBegan}, scrollMessage(Phase::ended, Momentum::none), true},
        TransitionCase{"endedWithDelta", {kBegan}, scrollMessage(Phase::ended, Momentum::none, 3, 0), false},
        TransitionCase{"endedIntoMomentum", {kBegan}, kMomentumStart, true},
        TransitionCase{"cancelled", {kBegan}, scrollMessage(Phase::cancelled, Momentum::none), true},
        TransitionCase{"momentumDuringTouch", {kBegan}, scrollMessage(Phase::none, Momentum::changed, 1, 0), false},
        // During a momentum series of the same gesture.
        TransitionCase{
            "momentumChanged", {kBegan, kMomentumStart}, scrollMessage(Phase::none, Momentum::changed, 9), true},
        TransitionCase{
            "momentumChangedZero", {kBegan, kMomentumStart}, scrollMessage(Phase::none, Momentum::changed), false},
        TransitionCase{"momentumEnded", {kBegan, kMomentumStart}, scrollMessage(Phase::none, Momentum::ended), true},
        TransitionCase{
            "momentumCancelled", {kBegan, kMomentumStart}, scrollMessage(Phase::cancelled, Momentum::none), true},
        TransitionCase{"momentumOtherGesture",
                       {kBegan, kMomentumStart},
                       scrollMessage(Phase::none, Momentum::ended, 0, 0, 7),
                       false},
        TransitionCase{"touchChangedDuringMomentum",
                       {kBegan, kMomentumStart},
                       scrollMessage(Phase::changed, Momentum::none, 1),
                       false},
        TransitionCase{"newGestureDuringMomentum",
                       {kBegan, kMomentumStart},
                       scrollMessage(Phase::began, Momentum::none, 0, 0, 2),
                       false},
        // After a series ends, the next gesture begins afresh.
        TransitionCase{"beganAfterEnded",
                       {kBegan, scrollMessage(Phase::ended, Momentum::none)},
                       scrollMessage(Phase::began, Momentum::none, 0, 0, 2),
                       true},
        TransitionCase{"beganAfterMomentumEnded",
                       {kBegan, kMomentumStart, scrollMessage(Phase::none, Momentum::ended)},
                       kBegan,
                       true}),
    [](const auto& info) { return std::string(info.param.name); });

// MARK: - Scroll accumulation and momentum

TEST_F(MacInputSessionTest, ScrollDeltasAccumulateInWholePixels) {
  hello();
  send(kBegan);
  for (int i = 0; i < 3; ++i) send(scrollMessage(Phase::changed, Momentum::none, 100, 0));
  EXPECT_EQ(session->scrollResidualX(), 44);
  send(scrollMessage(Phase::ended, Momentum::none));
  EXPECT_THAT(
      sink->events(),
      ElementsAre(scrollEvent(0, 0, Phase::began, Momentum::none), scrollEvent(0, 0, Phase::changed, Momentum::none),
                  scrollEvent(0, 0, Phase::changed, Momentum::none), scrollEvent(1, 0, Phase::changed, Momentum::none),
                  scrollEvent(0, 0, Phase::ended, Momentum::none)));
  EXPECT_EQ(session->scrollResidualX(), 0);
  EXPECT_TRUE(sink->isQuiescent());
}

struct AccumulatorCase {
  std::vector<std::int32_t> deltas;
  std::vector<std::int32_t> pixels;
  std::int64_t residual;
};

TEST_F(MacInputSessionTest, TheAccumulatorTruncatesTowardZeroAndKeepsTheSign) {
  const std::vector<AccumulatorCase> cases{
      {{256}, {1}, 0},
      {{255, 1}, {0, 1}, 0},
      {{-100, -100, -100}, {0, 0, -1}, -44},
      {{300, -100}, {1, 0}, -56},
      {{-300, 600}, {-1, 2}, 44},
      {{1'048'576}, {4096}, 0},
      {{-1'048'576, -255}, {-4096, 0}, -255},
  };
  for (const AccumulatorCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.deltas));
    make();
    nextSequence = 1;
    hello();
    send(kBegan);
    sink->clearEvents();
    for (std::int32_t d : c.deltas) send(scrollMessage(Phase::changed, Momentum::none, 0, d));
    std::vector<std::int32_t> posted;
    for (const auto& e : sink->events()) posted.push_back(e.as<InputSinkEvent::Scroll>()->pixelDeltaY);
    EXPECT_EQ(posted, c.pixels);
    EXPECT_EQ(session->scrollResidualY(), c.residual);
    EXPECT_EQ(session->scrollResidualX(), 0);
  }
}

TEST_F(MacInputSessionTest, MomentumBeginsWithItsFirstWholePixel) {
  hello();
  send(kBegan);
  send(kMomentumStart);
  sink->clearEvents();
  send(scrollMessage(Phase::none, Momentum::changed, 100));
  send(scrollMessage(Phase::none, Momentum::changed, 100));
  EXPECT_THAT(sink->events(), IsEmpty());
  send(scrollMessage(Phase::none, Momentum::changed, 100));
  send(scrollMessage(Phase::none, Momentum::changed, 300));
  send(scrollMessage(Phase::none, Momentum::ended));
  EXPECT_THAT(sink->events(), ElementsAre(scrollEvent(1, 0, Phase::none, Momentum::began),
                                          scrollEvent(1, 0, Phase::none, Momentum::changed),
                                          scrollEvent(0, 0, Phase::none, Momentum::ended)));
  EXPECT_TRUE(sink->isQuiescent());
  EXPECT_FALSE(session->hasSinkMomentum());
}

TEST_F(MacInputSessionTest, TheGestureRemainderCarriesIntoMomentum) {
  hello();
  send(kBegan);
  send(scrollMessage(Phase::changed, Momentum::none, 200));
  send(kMomentumStart);
  sink->clearEvents();
  send(scrollMessage(Phase::none, Momentum::changed, 100));
  EXPECT_THAT(sink->events(), ElementsAre(scrollEvent(1, 0, Phase::none, Momentum::began)));
}

TEST_F(MacInputSessionTest, MomentumThatProducedNoPixelNeverReachesTheEngine) {
  hello();
  send(kBegan);
  send(kMomentumStart);
  sink->clearEvents();
  send(scrollMessage(Phase::none, Momentum::changed, 10));
  send(scrollMessage(Phase::none, Momentum::ended));
  EXPECT_THAT(sink->events(), IsEmpty());
  EXPECT_TRUE(sink->isQuiescent());
}

struct CancelCase {
  const char* name;
  std::vector<LumiquillScrollDelta> before;
  std::vector<InputSinkEvent> posted;
};

TEST_F(MacInputSessionTest, ACancelEndsWhatIsOpen) {
  const std::vector<CancelCase> cases{
      {"touch", {kBegan}, {scrollCancel()}},
      {"pendingMomentum", {kBegan, kMomentumStart}, {}},
      {"activeMomentum", {kBegan, kMomentumStart, scrollMessage(Phase::none, Momentum::changed, 256)}, {momentumEnd()}},
  };
  for (const CancelCase& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    nextSequence = 1;
    hello();
    for (const auto& m : c.before) send(m);
    sink->clearEvents();
    EXPECT_THAT(send(scrollMessage(Phase::cancelled, Momentum::none)), IsEmpty());
    EXPECT_EQ(sink->events(), c.posted);
    EXPECT_TRUE(sink->isQuiescent());
    EXPECT_FALSE(session->hasScrollSeries());
    EXPECT_EQ(session->scrollResidualX(), 0);
  }
}

// MARK: - Other messages

TEST_F(MacInputSessionTest, PingIsAnsweredWithPong) {
  hello();
  const std::uint64_t pingTimestamp = 5000 + nextSequence + 1;
  auto responses = send(LumiquillPing{7});
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].frame, (LumiquillProtocolFrame{kSession, 3, now, LumiquillPong{7, pingTimestamp, now}}));
}

TEST_F(MacInputSessionTest, ControllerMessagesWhileActiveAreUnexpected) {
  struct Case {
    LumiquillProtocolMessage message;
    LumiquillMessageType type;
  };
  const std::vector<Case> cases{
      {LumiquillHello{0x1F, 4096, 1000}, LumiquillMessageType::hello},
      {LumiquillHelloAcknowledgement{0, 1, 0, 0x1F, 4096, 1000}, LumiquillMessageType::helloAck},
      {LumiquillPong{1, 2, 3}, LumiquillMessageType::pong},
  };
  for (const Case& c : cases) {
    make();
    nextSequence = 1;
    hello();
    auto responses = send(c.message);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(disconnectOf(responses[0]), (LumiquillDisconnect{1, 0}));
    EXPECT_EQ(failure(), MacInputSessionFailure::unexpectedControllerMessage(c.type));
  }
}

TEST_F(MacInputSessionTest, TheAppsDisconnectEndsTheSessionWithoutReply) {
  hello();
  send(LumiquillButtonState{1, 1, 1});
  send(kBegan);
  EXPECT_THAT(send(LumiquillDisconnect{0, 0}), IsEmpty());
  EXPECT_EQ(session->state(), MacInputSessionState::disconnected());
  EXPECT_EQ(engine->interruption(), InputInterruptionReason::disconnected);
  EXPECT_TRUE(sink->isQuiescent());
}

TEST_F(MacInputSessionTest, ReleaseAllReleasesAndForgetsTheScroll) {
  hello();
  send(LumiquillButtonState{2, 2, 1});
  send(kBegan);
  send(scrollMessage(Phase::changed, Momentum::none, 100));
  EXPECT_THAT(send(LumiquillReleaseAll{}), IsEmpty());
  EXPECT_TRUE(sink->isQuiescent());
  EXPECT_FALSE(session->hasScrollSeries());
  EXPECT_EQ(session->scrollResidualX(), 0);
  EXPECT_EQ(session->state().kind(), Kind::active);
  EXPECT_THAT(send(kBegan), IsEmpty()) << "a new gesture may begin";
}

TEST_F(MacInputSessionTest, UnknownOptionalMessagesAreIgnored) {
  hello();
  EXPECT_THAT(send(LumiquillUnknownOptional{0x0300, bytes({'{', '}'})}), IsEmpty());
  EXPECT_THAT(send(LumiquillUnknownOptional{0x7777, {}}), IsEmpty());
  EXPECT_EQ(session->state().kind(), Kind::active);
  EXPECT_THAT(sink->events(), IsEmpty());
}

// MARK: - Permission and engine failures

TEST_F(MacInputSessionTest, WithoutPermissionCommandsAreDroppedAndTheSessionStays) {
  hello();
  permission = false;
  auto first = send(LumiquillPointerDelta{256, 0});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(LumiquillHelperInformation::decoded(std::get<LumiquillUnknownOptional>(first[0].frame.message).payload)
                ->inputPermissionGranted,
            false);
  EXPECT_THAT(send(LumiquillPointerDelta{256, 0}), IsEmpty());
  EXPECT_THAT(send(LumiquillButtonState{1, 1, 1}), IsEmpty());
  EXPECT_THAT(send(triggered(14)), IsEmpty()) << "not even judged";
  EXPECT_EQ(send(LumiquillPing{1}).size(), 1u) << "pings are not input";
  EXPECT_EQ(session->state().kind(), Kind::active);
  EXPECT_THAT(sink->events(), IsEmpty());
}

struct EngineFailureCase {
  const char* name;
  InputEventSinkError sinkError;
  SafeInputEngineError engineError;
  std::uint16_t reason;
};

class MacInputSessionEngineFailureTest : public MacInputSessionTest,
                                         public ::testing::WithParamInterface<EngineFailureCase> {};

TEST_P(MacInputSessionEngineFailureTest, EndsTheSessionAndReleasesEverything) {
  const EngineFailureCase& c = GetParam();
  hello();
  send(LumiquillButtonState{1, 1, 1});
  send(kBegan);
  sink->failNext(c.sinkError);
  auto responses = send(scrollMessage(Phase::changed, Momentum::none, 512));
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(disconnectOf(responses[0]), (LumiquillDisconnect{c.reason, 0}));
  EXPECT_EQ(failure(), MacInputSessionFailure::inputEngine(c.engineError));
  EXPECT_TRUE(sink->isQuiescent());
  EXPECT_FALSE(session->hasScrollSeries());
}

INSTANTIATE_TEST_SUITE_P(Errors, MacInputSessionEngineFailureTest,
                         ::testing::Values(EngineFailureCase{"inputDisabled",
                                                             InputEventSinkError::accessibilityPermissionDenied,
                                                             SafeInputEngineError::inputDisabled, 4},
                                           EngineFailureCase{"sinkFailure", InputEventSinkError::eventCreationFailed,
                                                             SafeInputEngineError::sinkFailure, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The permission gate stops new input, never the App's own way out of held input.
TEST_F(MacInputSessionTest, ReleaseAllAndDisconnectReleaseEvenWithoutPermission) {
  struct Case {
    const char* name;
    LumiquillProtocolMessage message;
    Kind endsIn;
  } cases[] = {{"releaseAll", LumiquillReleaseAll{}, Kind::active},
               {"disconnect", LumiquillDisconnect{0, 0}, Kind::disconnected}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nextSequence = 1;
    now = kStart + 1000;
    make();
    permission = true;
    hello();
    send(LumiquillButtonState{3, 3, 1});
    send(kBegan);
    ASSERT_FALSE(sink->isQuiescent());
    permission = false;
    send(c.message);
    EXPECT_TRUE(sink->isQuiescent());
    EXPECT_TRUE(engine->heldButtonsEmpty());
    EXPECT_FALSE(engine->isScrollActive());
    EXPECT_EQ(session->state().kind(), c.endsIn);
  }
}

// After an engine error the session releases once more; it does not interrupt, which would
// overwrite why the engine failed closed (and, for a lost permission, switch input off).
TEST_F(MacInputSessionTest, TheEngineErrorPathReleasesRatherThanInterrupts) {
  hello();
  send(LumiquillButtonState{1, 1, 1});
  send(kBegan);
  sink->failNext(InputEventSinkError::eventCreationFailed);
  auto responses = send(scrollMessage(Phase::changed, Momentum::none, 512));
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(failure(), MacInputSessionFailure::inputEngine(SafeInputEngineError::sinkFailure));
  EXPECT_TRUE(sink->isQuiescent());
  EXPECT_EQ(engine->interruption(), InputInterruptionReason::eventSinkFailure);
  EXPECT_TRUE(engine->isInputEnabled());
}

TEST_F(MacInputSessionTest, AnEngineWithInputOffEndsTheSessionWithDisconnect4) {
  hello();
  engine->updateAccessibilityPermission(false);
  auto responses = send(LumiquillPointerDelta{256, 0});
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(disconnectOf(responses[0]).reason, 4);
  EXPECT_EQ(failure(), MacInputSessionFailure::inputEngine(SafeInputEngineError::inputDisabled));
}
// MARK: - Support records

using Command = SupportDiagnostics::Command;
using Stage = SupportDiagnostics::CommandStage;
using Reason = SupportDiagnostics::CommandReason;

// A record without its dates: command, stage, reason, first and last sequence, count.
struct Record {
  Command command;
  Stage stage;
  Reason reason;
  std::uint64_t firstSequence;
  std::uint64_t lastSequence;
  std::uint64_t count;
  bool operator==(const Record&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Record& r) {
    return os << SupportDiagnostics::rawValue(r.command) << "/" << SupportDiagnostics::rawValue(r.stage) << "/"
              << SupportDiagnostics::rawValue(r.reason) << " seq " << r.firstSequence << "..." << r.lastSequence << " x"
              << r.count;
  }
};

std::vector<Record> records(const SupportDiagnostics& diagnostics) {
  std::vector<Record> out;
  for (const auto& e : diagnostics.commands()) {
    EXPECT_EQ(e.session, kSession);
    out.push_back({e.command, e.stage, e.reason, e.firstSequence.value_or(0), e.lastSequence.value_or(0), e.count});
  }
  return out;
}

TEST_F(MacInputSessionTest, EveryCommandIsRecordedWhenReceived) {
  hello();
  send(LumiquillPointerDelta{256, 0});
  send(LumiquillPointerDelta{256, 0});
  send(LumiquillPing{1});
  send(LumiquillButtonState{1, 1, 1});
  send(kBegan);
  send(triggered(1));  // refused during a press: recorded twice
  EXPECT_THAT(records(*diagnostics),
              ElementsAre(Record{Command::pointer, Stage::received, Reason::none, 2, 3, 2},
                          Record{Command::leftButtonDown, Stage::received, Reason::none, 5, 5, 1},
                          Record{Command::scrollBegan, Stage::received, Reason::none, 6, 6, 1},
                          Record{Command::lookup, Stage::received, Reason::none, 7, 7, 1},
                          Record{Command::lookup, Stage::dropped, Reason::protocolRejected, 7, 7, 1}));
  EXPECT_EQ(diagnostics->commands()[0].firstDate, clock.now());
}

TEST_F(MacInputSessionTest, TheAppsGoodbyeAndReleaseAllAreRecorded) {
  hello();
  send(LumiquillReleaseAll{});
  send(LumiquillDisconnect{0, 0});
  EXPECT_THAT(records(*diagnostics), ElementsAre(Record{Command::releaseAll, Stage::received, Reason::none, 2, 2, 1},
                                                 Record{Command::disconnect, Stage::received, Reason::none, 3, 3, 1}));
}

struct DroppedCase {
  const char* name;
  std::uint64_t negotiated;
  std::optional<InputEventSinkError> sinkError;
  bool permission;
  std::variant<LumiquillScrollDelta, LumiquillAction, LumiquillButtonState> message;
  Command command;
  Reason reason;
};

class MacInputSessionDroppedRecordTest : public MacInputSessionTest,
                                         public ::testing::WithParamInterface<DroppedCase> {};

TEST_P(MacInputSessionDroppedRecordTest, RecordsTheReason) {
  const DroppedCase& c = GetParam();
  hello(c.negotiated);
  if (c.sinkError) sink->failNext(*c.sinkError);
  permission = c.permission;
  send(std::visit([](const auto& m) { return LumiquillProtocolMessage{m}; }, c.message));
  EXPECT_THAT(records(*diagnostics), ElementsAre(Record{c.command, Stage::received, Reason::none, 2, 2, 1},
                                                 Record{c.command, Stage::dropped, c.reason, 2, 2, 1}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, MacInputSessionDroppedRecordTest,
    ::testing::Values(DroppedCase{"capability", 0x3, std::nullopt, true, scrollMessage(Phase::began, Momentum::none),
                                  Command::scrollBegan, Reason::protocolRejected},
                      DroppedCase{"buttonMask", 0x1F, std::nullopt, true, LumiquillButtonState{4, 4, 1},
                                  Command::buttons, Reason::protocolRejected},
                      DroppedCase{"scrollSequence", 0x1F, std::nullopt, true,
                                  scrollMessage(Phase::cancelled, Momentum::none), Command::scrollCancelled,
                                  Reason::protocolRejected},
                      DroppedCase{"unknownSlot", 0x7BFF, std::nullopt, true, triggered(14), Command::unknownAction,
                                  Reason::protocolRejected},
                      DroppedCase{"navigationBit", 0x3F, std::nullopt, true, triggered(4), Command::swipeRight,
                                  Reason::protocolRejected},
                      DroppedCase{"permissionGate", 0x1F, std::nullopt, false, LumiquillButtonState{2, 2, 1},
                                  Command::rightButtonDown, Reason::permissionDenied},
                      DroppedCase{"engineDisabled", 0x1F, InputEventSinkError::accessibilityPermissionDenied, true,
                                  LumiquillButtonState{2, 2, 1}, Command::rightButtonDown, Reason::permissionDenied},
                      DroppedCase{"sinkFailure", 0x1F, InputEventSinkError::eventCreationFailed, true, triggered(3),
                                  Command::swipeDown, Reason::inputFailure}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MacInputSessionTest, PermissionDropsAreRecordedOneByOne) {
  hello();
  permission = false;
  for (int i = 0; i < 3; ++i) send(LumiquillPointerDelta{256, 0});
  const auto recorded = records(*diagnostics);
  ASSERT_EQ(recorded.size(), 6u);
  for (std::uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(recorded[2 * i], (Record{Command::pointer, Stage::received, Reason::none, 2 + i, 2 + i, 1}));
    EXPECT_EQ(recorded[2 * i + 1],
              (Record{Command::pointer, Stage::dropped, Reason::permissionDenied, 2 + i, 2 + i, 1}));
  }
}

TEST(MacInputSessionSharedRecordTest, SessionsRecordIntoTheSharedRecordByDefault) {
  auto mine = std::make_shared<SupportDiagnostics>();
  auto previous = SupportDiagnostics::setShared(mine);
  auto sink = std::make_shared<RecordingInputEventSink>();
  MacInputSession session(std::make_shared<SafeInputEngine>(sink, true, nullptr), kStart, 0x1F, 4096, std::nullopt,
                          nullptr);
  Bytes stream = encodeOrDie({kSession, 1, 1, LumiquillHello{0x1F, 4096, 1000}});
  Bytes pointer = encodeOrDie({kSession, 2, 2, LumiquillPointerDelta{1, 1}});
  stream.insert(stream.end(), pointer.begin(), pointer.end());
  EXPECT_EQ(session.receive(stream, kStart + 1).size(), 1u);
  SupportDiagnostics::setShared(previous);
  ASSERT_EQ(mine->commands().size(), 1u);
  EXPECT_EQ(mine->commands()[0].command, Command::pointer);
}

}  // namespace
}  // namespace lq
