#include <gtest/gtest.h>

#include "directlink/HelperDirectLinkPromotionPolicy.h"
#include "directlink/HelperDirectLinkRetryState.h"

namespace lq {
namespace {

using Reason = HelperSessionDiagnosticReason;

TEST(HelperDirectLinkRetryState, EligibilityByReason) {
  struct Case {
    Reason reason;
    bool afterActive;
    bool eligible;
  } cases[] = {
      {Reason::peerReceiveEnd, false, true},
      {Reason::peerReceiveEnd, true, true},
      {Reason::peerDisconnect, false, true},
      {Reason::peerDisconnect, true, true},
      {Reason::transportFailed, false, true},
      {Reason::transportFailed, true, true},
      {Reason::heartbeatTimeout, true, true},
      {Reason::heartbeatTimeout, false, false},
      {Reason::handshakeTimeout, true, false},
      {Reason::parser, true, false},
      {Reason::sequence, true, false},
      {Reason::unexpected, true, false},
      {Reason::inputEngine, true, false},
      {Reason::path, true, false},
      {Reason::write, true, false},
      {Reason::queue, true, false},
      {Reason::stopped, true, false},
      {Reason::unknown, true, false},
  };
  for (const auto& c : cases) {
    HelperDirectLinkRetryState state;
    auto plan = state.retryPlan(c.reason, "k", c.afterActive);
    EXPECT_EQ(plan.has_value(), c.eligible) << c.reason.rawValue() << " afterActive=" << c.afterActive;
    EXPECT_EQ(state.attemptsByEndpoint.size(), c.eligible ? 1u : 0u);
  }
}

TEST(HelperDirectLinkRetryState, ThreeAttemptsWithDoublingDelaysThenNone) {
  HelperDirectLinkRetryState state;
  EXPECT_EQ(state.retryPlan(Reason::transportFailed, "k", false), (HelperDirectLinkRetryPlan{"k", 1, 250}));
  EXPECT_EQ(state.retryPlan(Reason::transportFailed, "k", false), (HelperDirectLinkRetryPlan{"k", 2, 500}));
  EXPECT_EQ(state.retryPlan(Reason::transportFailed, "k", false), (HelperDirectLinkRetryPlan{"k", 3, 1000}));
  const auto exhausted = state;
  EXPECT_EQ(state.retryPlan(Reason::transportFailed, "k", false), std::nullopt);
  EXPECT_EQ(state, exhausted);
  // Another key counts on its own.
  EXPECT_EQ(state.retryPlan(Reason::peerDisconnect, "other", false), (HelperDirectLinkRetryPlan{"other", 1, 250}));
  // A session that became active starts the count over.
  state.didBecomeActive("k");
  EXPECT_EQ(state.retryPlan(Reason::transportFailed, "k", false)->attempt, 1);
  state.didBecomeActive("never-seen");  // nothing to forget
}

TEST(HelperDirectLinkRetryState, KeysThatLeaveDiscoveryStartOver) {
  HelperDirectLinkRetryState state;
  (void)state.retryPlan(Reason::transportFailed, "a", false);
  (void)state.retryPlan(Reason::transportFailed, "a", false);
  (void)state.retryPlan(Reason::transportFailed, "b", false);
  state.retainDiscoveredEndpoints({"b", "c"});
  EXPECT_EQ(state.attemptsByEndpoint, (std::map<std::string, int, std::less<>>{{"b", 1}}));
  EXPECT_EQ(state.retryPlan(Reason::transportFailed, "a", false)->attempt, 1);
}

Bytes identity(std::uint8_t fill, std::size_t length = 32) { return Bytes(length, fill); }

TEST(HelperDirectLinkPromotionPolicy, EligibleKeys) {
  const std::vector<HelperDirectLinkStandbyCandidate> probes = {
      {"k3", identity(1), true},  {"k1", identity(1), true}, {"k2", identity(1), false},
      {"k4", std::nullopt, true}, {"k5", identity(2), true},
  };
  struct Case {
    const char* what;
    std::optional<Bytes> selected;
    std::optional<Bytes> primary;
    bool primaryHasSession;
    std::vector<std::string> expected;
  } cases[] = {
      {"ready probes of the selection, sorted", identity(1), std::nullopt, false, {"k1", "k3"}},
      {"nothing selected", std::nullopt, std::nullopt, false, {}},
      {"31-byte selection", identity(1, 31), std::nullopt, false, {}},
      {"33-byte selection", identity(1, 33), std::nullopt, false, {}},
      {"selected App already drives input on the primary", identity(1), identity(1), true, {}},
      {"primary proved the selection but has no session", identity(1), identity(1), false, {"k1", "k3"}},
      {"primary runs another App's session", identity(1), identity(2), true, {"k1", "k3"}},
      {"another selection", identity(2), std::nullopt, false, {"k5"}},
      {"selection nobody proved", identity(9), std::nullopt, false, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HelperDirectLinkPromotionPolicy::eligibleKeys(c.selected, c.primary, c.primaryHasSession, probes),
              c.expected)
        << c.what;
  }
}

TEST(HelperCableProtocolAdmission, PermitsStart) {
  struct Case {
    const char* what;
    bool acknowledged;
    std::optional<Bytes> proven;
    std::optional<Bytes> selected;
    bool permitted;
  } cases[] = {
      {"selected App after the acknowledgement", true, identity(1), identity(1), true},
      {"before the acknowledgement, even when selected", false, identity(1), identity(1), false},
      {"no selection admits any proven App", true, identity(2), std::nullopt, true},
      {"another App selected", true, identity(2), identity(1), false},
      {"nothing proven", true, std::nullopt, std::nullopt, false},
      {"nothing proven, something selected", true, std::nullopt, identity(1), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HelperCableProtocolAdmission::permitsStart(c.acknowledged, c.proven, c.selected), c.permitted) << c.what;
  }
}

}  // namespace
}  // namespace lq
