#include <gtest/gtest.h>

#include "pairing/HelperPairingApprovalState.h"
#include "pairing/PairingAttemptBudget.h"
#include "pairing/PairingDiagnosticEvent.h"

namespace lq {
namespace {

using A = PairingAttemptAdmission;

TEST(PairingAttemptBudgetTest, NewcomersWhileACandidateRunsCountAsFailures) {
  PairingAttemptBudget budget;
  EXPECT_EQ(budget.begin(), A::admitted);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(budget.begin(), A::rejected) << i;
    EXPECT_EQ(budget.failures, i);
  }
  EXPECT_EQ(budget.begin(), A::closed);
  EXPECT_EQ(budget, (PairingAttemptBudget{5, false, true}));
  // The candidate that was running ends: a closed budget stays as it is.
  budget.finishAttempt(true);
  EXPECT_EQ(budget, (PairingAttemptBudget{5, false, true}));
  EXPECT_EQ(budget.begin(), A::closed);
}

TEST(PairingAttemptBudgetTest, FifthFailedAttemptCloses) {
  PairingAttemptBudget budget;
  for (int i = 1; i <= 4; ++i) {
    ASSERT_EQ(budget.begin(), A::admitted) << i;
    budget.finishAttempt(false);
    EXPECT_FALSE(budget.isClosed) << i;
  }
  EXPECT_EQ(budget, (PairingAttemptBudget{4, false, false}));
  ASSERT_EQ(budget.begin(), A::admitted);
  budget.finishAttempt(false);
  EXPECT_EQ(budget, (PairingAttemptBudget{5, false, true}));
  EXPECT_EQ(budget.begin(), A::closed);
}

TEST(PairingAttemptBudgetTest, SuccessClosesAndAnEndWithoutCandidateChangesNothing) {
  PairingAttemptBudget budget;
  budget.finishAttempt(false);
  EXPECT_EQ(budget, PairingAttemptBudget{});

  ASSERT_EQ(budget.begin(), A::admitted);
  EXPECT_EQ(budget.begin(), A::rejected);
  budget.finishAttempt(true);
  EXPECT_EQ(budget, (PairingAttemptBudget{1, false, true}));
  EXPECT_EQ(budget.begin(), A::closed);
}

TEST(HelperPairingApprovalStateTest, OneAttemptAtATime) {
  const Uuid first = Uuid::random(), second = Uuid::random();
  HelperPairingApprovalState state;
  EXPECT_FALSE(state.matches(first));
  EXPECT_FALSE(state.finish(first));

  EXPECT_TRUE(state.begin(first));
  EXPECT_FALSE(state.begin(first));
  EXPECT_FALSE(state.begin(second));
  EXPECT_TRUE(state.matches(first));
  EXPECT_FALSE(state.matches(second));
  EXPECT_FALSE(state.finish(second));
  EXPECT_EQ(state.current, first);

  EXPECT_TRUE(state.finish(first));
  EXPECT_FALSE(state.finish(first));  // a decision completes once
  EXPECT_FALSE(state.current);
  EXPECT_TRUE(state.begin(second));
}

TEST(PairingDiagnosticEventTest, RawValuesBothWays) {
  const std::pair<PairingDiagnosticEvent, const char*> table[] = {
      {PairingDiagnosticEvent::helloValidated, "hello_validated"},
      {PairingDiagnosticEvent::bothSASDisplayed, "both_sas_displayed"},
      {PairingDiagnosticEvent::appConfirmed, "app_confirmed"},
      {PairingDiagnosticEvent::helperAllowed, "helper_allowed"},
      {PairingDiagnosticEvent::prepareFailed, "prepare_failed"},
      {PairingDiagnosticEvent::prepared, "prepared"},
      {PairingDiagnosticEvent::activateFailed, "activate_failed"},
      {PairingDiagnosticEvent::activated, "activated"},
      {PairingDiagnosticEvent::ackFailed, "ack_failed"},
      {PairingDiagnosticEvent::complete, "complete"},
      {PairingDiagnosticEvent::timeoutHello, "timeout_hello"},
      {PairingDiagnosticEvent::timeoutConfirmation, "timeout_confirmation"},
      {PairingDiagnosticEvent::timeoutCommit, "timeout_commit"},
      {PairingDiagnosticEvent::cancelled, "cancelled"},
  };
  for (const auto& [event, text] : table) {
    EXPECT_EQ(rawValue(event), text);
    EXPECT_EQ(pairingDiagnosticEventFromRawValue(text), event) << text;
  }
  EXPECT_FALSE(pairingDiagnosticEventFromRawValue("helloValidated"));
  EXPECT_FALSE(pairingDiagnosticEventFromRawValue("complete "));
  EXPECT_FALSE(pairingDiagnosticEventFromRawValue(""));
}

}  // namespace
}  // namespace lq
