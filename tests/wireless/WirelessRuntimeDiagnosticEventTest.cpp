// The 27 diagnostic events: their texts, payloads and equality.

#include <gtest/gtest.h>

#include <set>

#include "wireless/WirelessRuntimeDiagnosticEvent.h"

namespace lq {
namespace {

using Event = WirelessRuntimeDiagnosticEvent;
using EventKind = Event::Kind;
using Sequence = HelperProtocolSequenceDiagnostic;

TEST(WirelessRuntimeDiagnosticEventTest, Texts) {
  struct Case {
    Event event;
    const char* text;
  } cases[] = {
      {Event::selectionPeerAuthenticated(true, false),
       "wireless.selection authenticated_peer selected=true stream_terminated=false"},
      {Event::selectionPeerAuthenticated(false, true),
       "wireless.selection authenticated_peer selected=false stream_terminated=true"},
      {Event::selectionPromptChoice(true), "wireless.selection switch_prompt_choice=switch"},
      {Event::selectionPromptChoice(false), "wireless.selection switch_prompt_choice=keep"},
      {Event::protocolSequenceFailure(Sequence::invalidSequence(18446744073709551615ull)),
       "wireless.protocol failure=invalidSequence received=18446744073709551615"},
      {Event::protocolSequenceFailure(Sequence::sequenceViolation(1000, 7)),
       "wireless.protocol failure=sequenceViolation expected=1000 received=7"},
      {Event::protocolSequenceFailure(Sequence::sessionMismatch()),
       "wireless.protocol failure=sessionMismatch session_ids=redacted"},
      {Event::protocolTerminated(HelperSessionDiagnosticReason::write), "wireless.protocol terminated reason=write"},
      {Event::protocolTerminated(HelperSessionDiagnosticReason::peerDisconnect),
       "wireless.protocol terminated reason=peerDisconnect"},
      {Event(EventKind::listenerStartRequested), "wireless.listener start_requested"},
      {Event(EventKind::listenerReady), "wireless.listener state=ready"},
      {Event(EventKind::listenerStopped), "wireless.listener state=stopped"},
      {Event(EventKind::listenerFailed), "wireless.listener state=failed"},
      {Event(EventKind::tlsAuthenticatedStreamReady), "wireless.tls authenticated_stream_ready"},
      {Event(EventKind::tlsRejected), "wireless.tls rejected=profile_or_pin"},
      {Event(EventKind::protocolHelloActive), "wireless.protocol hello_active"},
      {Event(EventKind::protocolHeartbeatTimeout), "wireless.protocol heartbeat_timeout"},
      {Event(EventKind::protocolReceiveFailure), "wireless.protocol receive_failure"},
      {Event(EventKind::protocolSendFailure), "wireless.protocol send_failure"},
      {Event(EventKind::protocolOwnerRejected), "wireless.protocol owner_rejected"},
      {Event(EventKind::protocolOwnerReplaced), "wireless.protocol owner_replaced"},
      {Event(EventKind::selectionSuggestionEmitted), "wireless.selection switch_suggestion=emitted"},
      {Event(EventKind::selectionPromptPresented), "wireless.selection switch_prompt=presented"},
      {Event(EventKind::selectionPromptInvalidated), "wireless.selection switch_prompt=invalidated_before_switch"},
      {Event(EventKind::selectionTransportTeardownStarted), "wireless.selection transport_teardown=started"},
      {Event(EventKind::selectionTransportTeardownCompleted), "wireless.selection transport_teardown=completed"},
      {Event(EventKind::selectionProtocolAdmissionStarted), "wireless.selection protocol_admission=started"},
      {Event(EventKind::selectionProtocolAdmissionAccepted), "wireless.selection protocol_admission=awaiting_hello"},
      {Event(EventKind::selectionProtocolAdmissionRejected), "wireless.selection protocol_admission=rejected"},
      {Event(EventKind::selectionStandbyTerminated), "wireless.selection standby=terminated"},
      {Event(EventKind::selectionStaleStandbyRejected), "wireless.selection standby=stale_rejected"},
      {Event(EventKind::selectionPreviousStreamTerminated), "wireless.selection previous_stream=terminated_on_switch"},
  };
  std::set<EventKind> covered;
  for (const auto& c : cases) {
    EXPECT_EQ(c.event.description(), c.text);
    covered.insert(c.event.kind());
  }
  EXPECT_EQ(covered.size(), static_cast<std::size_t>(Event::kCaseCount)) << "every case has its text";
}

TEST(WirelessRuntimeDiagnosticEventTest, EqualityLooksAtTheCaseAndEveryPayloadValue) {
  EXPECT_EQ(Event::selectionPeerAuthenticated(true, true), Event::selectionPeerAuthenticated(true, true));
  EXPECT_NE(Event::selectionPeerAuthenticated(true, true), Event::selectionPeerAuthenticated(true, false));
  EXPECT_NE(Event::selectionPeerAuthenticated(true, true), Event::selectionPeerAuthenticated(false, true));
  EXPECT_NE(Event::selectionPromptChoice(true), Event::selectionPromptChoice(false));
  EXPECT_EQ(Event::protocolSequenceFailure(Sequence::sequenceViolation(1, 2)),
            Event::protocolSequenceFailure(Sequence::sequenceViolation(1, 2)));
  EXPECT_NE(Event::protocolSequenceFailure(Sequence::sequenceViolation(1, 2)),
            Event::protocolSequenceFailure(Sequence::sequenceViolation(1, 3)));
  EXPECT_NE(Event::protocolSequenceFailure(Sequence::invalidSequence(2)),
            Event::protocolSequenceFailure(Sequence::sequenceViolation(0, 2)));
  EXPECT_EQ(Event::protocolTerminated(HelperSessionDiagnosticReason::path),
            Event::protocolTerminated(HelperSessionDiagnosticReason::path));
  EXPECT_NE(Event::protocolTerminated(HelperSessionDiagnosticReason::path),
            Event::protocolTerminated(HelperSessionDiagnosticReason::write));
  EXPECT_EQ(Event(EventKind::tlsRejected), Event(EventKind::tlsRejected));
  EXPECT_NE(Event(EventKind::tlsRejected), Event(EventKind::listenerFailed));
}

TEST(WirelessRuntimeDiagnosticEventTest, PayloadsAreReadable) {
  auto authenticated = Event::selectionPeerAuthenticated(true, false).peerAuthenticated();
  ASSERT_TRUE(authenticated);
  EXPECT_TRUE(authenticated->isSelected);
  EXPECT_FALSE(authenticated->streamTerminated);
  EXPECT_EQ(Event::selectionPromptChoice(false).switchSelected(), false);
  EXPECT_EQ(Event::protocolTerminated(HelperSessionDiagnosticReason::queue).terminationReason(),
            HelperSessionDiagnosticReason::queue);
  EXPECT_FALSE(Event(EventKind::listenerReady).terminationReason());
  EXPECT_EQ(Event::protocolSequenceFailure(Sequence::sessionMismatch()).sequenceDiagnostic(),
            Sequence::sessionMismatch());
  // Every mismatch reads the same: the identifiers are never carried.
  EXPECT_EQ(Sequence::sessionMismatch().description(), "failure=sessionMismatch session_ids=redacted");
}

}  // namespace
}  // namespace lq
