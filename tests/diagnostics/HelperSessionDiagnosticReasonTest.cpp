#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "diagnostics/HelperSessionDiagnosticReason.h"
#include "diagnostics/SharedSupportDiagnosticsScope.h"
#include "platform/testing/VirtualTime.h"
#include "protocol/MacInputSessionFailure.h"

namespace lq {
namespace {

using Reason = HelperSessionDiagnosticReason;

TEST(HelperSessionDiagnosticReason, RawValuesAreTheCaseNames) {
  const char* names[] = {
      "handshakeTimeout", "heartbeatTimeout", "parser", "sequence", "unexpected", "inputEngine", "peerReceiveEnd",
      "peerDisconnect",   "transportFailed",  "path",   "write",    "queue",      "stopped",     "unknown"};
  std::unordered_set<Reason> seen;
  for (int i = 0; i <= Reason::unknown; ++i) {
    Reason reason(static_cast<Reason::Case>(i));
    EXPECT_EQ(reason.rawValue(), names[i]);
    EXPECT_EQ(Reason::fromRawValue(names[i]), reason);
    seen.insert(reason);
  }
  EXPECT_EQ(seen.size(), 14u);
  EXPECT_EQ(Reason::fromRawValue("path"), Reason(Reason::path));
  for (const char* text : {"timeout", "", "Path", "path ", "stopped\n"})
    EXPECT_EQ(Reason::fromRawValue(text), std::nullopt) << text;
}

TEST(HelperSessionDiagnosticReason, SessionFailuresMapToReasonsAndRecordOneEvent) {
  using Failure = MacInputSessionFailure;
  using Error = LumiquillProtocolError;
  struct Case {
    Failure failure;
    Reason expected;
    const char* event;
  } cases[] = {
      {Failure::parser(Error::invalidSequence(0)), Reason::sequence, "parser"},
      {Failure::parser(Error::sessionMismatch(1, 2)), Reason::sequence, "parser"},
      {Failure::parser(Error::sequenceViolation(3, 5)), Reason::sequence, "parser"},
      {Failure::parser(Error::invalidMagic()), Reason::parser, "parser"},
      {Failure::parser(Error::frameTimedOut()), Reason::parser, "parser"},
      {Failure::parser(Error::parserFailed()), Reason::parser, "parser"},
      {Failure::inputEngine(SafeInputEngineError::inputDisabled), Reason::inputEngine, "inputEngine"},
      {Failure::inputEngine(SafeInputEngineError::sinkFailure), Reason::inputEngine, "inputEngine"},
      {Failure::handshakeTimeout(), Reason::handshakeTimeout, "handshakeTimeout"},
      {Failure::heartbeatTimeout(), Reason::heartbeatTimeout, "heartbeatTimeout"},
      {Failure::unexpectedControllerMessage(LumiquillMessageType::pong), Reason::unexpected, "unexpected"},
      {Failure::capabilityNotNegotiated(0x1000), Reason::unexpected, "unexpected"},
      {Failure::unsupportedButtonMask(4), Reason::unexpected, "unexpected"},
      {Failure::firstFrameMustBeHello(), Reason::unexpected, "unexpected"},
      {Failure::invalidScrollSequence(), Reason::unexpected, "unexpected"},
      {Failure::invalidAction(), Reason::unexpected, "unexpected"},
  };
  testing::VirtualClock clock;
  for (const auto& c : cases) {
    SharedSupportDiagnosticsScope scope;
    EXPECT_EQ(Reason::sessionFailure(c.failure, clock), c.expected) << c.event;
    auto events = scope.diagnostics().events();
    ASSERT_EQ(events.size(), 1u) << c.event;
    EXPECT_EQ(events[0].text, std::string("event=") + c.event);
    EXPECT_EQ(events[0].date, clock.now());
  }
}

TEST(HelperSessionDiagnosticReason, RepeatedFailuresLeaveOneEventInARow) {
  SharedSupportDiagnosticsScope scope;
  testing::VirtualClock clock;
  Reason::sessionFailure(MacInputSessionFailure::heartbeatTimeout(), clock);
  Reason::sessionFailure(MacInputSessionFailure::heartbeatTimeout(), clock);
  Reason::sessionFailure(MacInputSessionFailure::parser(LumiquillProtocolError::sessionMismatch(1, 2)), clock);
  std::vector<std::string> texts;
  for (const auto& e : scope.diagnostics().events()) texts.push_back(e.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"event=heartbeatTimeout", "event=parser"}));
}

}  // namespace
}  // namespace lq
