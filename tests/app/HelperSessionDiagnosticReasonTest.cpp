#include "app/HelperSessionDiagnosticReason.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace lq {
namespace {

using Reason = HelperSessionDiagnosticReason;

TEST(HelperSessionDiagnosticReason, RawValuesAreTheCaseNames) {
  const char* names[] = {"handshakeTimeout", "heartbeatTimeout", "parser", "sequence", "unexpected",
                         "inputEngine",      "peerReceiveEnd",   "peerDisconnect",     "transportFailed",
                         "path",             "write",            "queue",  "stopped",  "unknown"};
  std::unordered_set<Reason> seen;
  for (int i = 0; i <= Reason::unknown; ++i) {
    Reason reason(static_cast<Reason::Case>(i));
    EXPECT_EQ(reason.rawValue(), names[i]);
    EXPECT_EQ(Reason::fromRawValue(names[i]), reason);
    seen.insert(reason);
  }
  EXPECT_EQ(seen.size(), 14u);
  EXPECT_EQ(Reason::fromRawValue("path"), Reason(Reason::path));
  for (const char* text : {"timeout", "", "Path", "path ", "stopped\n"}) EXPECT_EQ(Reason::fromRawValue(text), std::nullopt) << text;
}

}  // namespace
}  // namespace lq
