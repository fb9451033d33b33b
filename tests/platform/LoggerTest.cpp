#include "platform/Logger.h"

#include <gtest/gtest.h>

#include <vector>

namespace lq {
namespace {

struct FormatCase {
  const char* format;
  std::vector<LogArg> args;
  const char* expected;
};

TEST(LogFormat, SubstitutesOsLogPlaceholders) {
  const std::vector<FormatCase> cases = {
      {"application_did_finish_launching product=%{public}s bundle=%{public}s",
       {"Lumiquill Helper", "app.lumiquill.helper"},
       "application_did_finish_launching product=Lumiquill Helper bundle=app.lumiquill.helper"},
      {"delegate_installed matches=%{bool,public}d", {true}, "delegate_installed matches=true"},
      {"x=%{bool}d", {0}, "x=false"},
      {"n=%d u=%u big=%llu neg=%ld", {-3, 7u, 18446744073709551615ull, -9L},
       "n=-3 u=7 big=18446744073709551615 neg=-9"},
      {"hex=%x pad=%04d", {255, 7}, "hex=ff pad=0007"},
      {"f=%.3f", {1.5}, "f=1.500"},
      {"obj=%{public}@", {"value"}, "obj=value"},
      {"private=%s %@ %{private}s", {"a", "b", "c"}, "private=<private> <private> <private>"},
      {"hidden=%{private}d", {42}, "hidden=<private>"},
      {"percent=100%% done", {}, "percent=100% done"},
      {"missing=%{public}s", {}, "missing=(null)"},
      {"surplus=%d", {1, 2}, "surplus=1"},
      {"mismatch=%d", {"text"}, "mismatch=text"},
      {"trailing %", {}, "trailing %"},
      {"unterminated %{public", {}, "unterminated %{public"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatLogMessage(c.format, c.args), c.expected) << c.format;
}

TEST(Logger, LinesReachTheCaptureSinkWithSubsystemCategoryAndLevel) {
  ScopedLogCapture capture;
  Logger logger("app.example", "Startup");
  logger.notice("started=%{public}s", {"yes"});
  logger.error("failed code=%d", {5});
  logger.fault("fatal");
  auto records = capture.sink().records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].subsystem, "app.example");
  EXPECT_EQ(records[0].category, "Startup");
  EXPECT_EQ(records[0].level, LogLevel::defaultLevel);
  EXPECT_EQ(records[0].message, "started=yes");
  EXPECT_EQ(records[1].level, LogLevel::error);
  EXPECT_EQ(records[2].level, LogLevel::fault);
  EXPECT_TRUE(capture.sink().contains("failed code=5"));
}

TEST(Logger, LineFormatNamesLevelAndSource) {
  LogRecord r{"sub", "Cat", LogLevel::error, "hello", Date::fromUnixSeconds(0)};
  EXPECT_EQ(formatLogLine(r), "1970-01-01T00:00:00.000Z <Error> [sub:Cat] hello");
}

}  // namespace
}  // namespace lq
