#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Logger.h"
#include "support/TempDir.h"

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
      {"n=%d u=%u big=%llu neg=%ld",
       {-3, 7u, 18446744073709551615ull, -9L},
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
  for (const auto& c : cases) EXPECT_EQ(formatLogMessage(c.format, c.args), c.expected) << c.format;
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

// MARK: - The log file

LogRecord recordOf(std::string message, LogLevel level = LogLevel::defaultLevel) {
  return {"app.x", "Startup", level, std::move(message), Date::fromUnixSeconds(0)};
}

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

TEST(FileLogSink, APassedCapMovesTheFileToOneOlderFile) {
  testing::TempDir dir;
  const auto path = dir / "helper.log";
  FileLogSink::Options options;
  options.maximumFileBytes = 2000;
  auto sink = FileLogSink::open(path.string(), options);
  ASSERT_TRUE(sink);
  std::vector<std::string> written;
  // About 3.5 caps: the file is replaced by a new one three times.
  for (int i = 0; written.size() * 80 < 7000; ++i) {
    written.push_back(formatLogLine(recordOf("momentum_sink_posted event=changedPosted n=" + std::to_string(i))));
    sink->write(recordOf("momentum_sink_posted event=changedPosted n=" + std::to_string(i)));
  }
  sink->flush();

  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files.push_back(entry.path().filename());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"helper.log", "helper.log.1"}));
  const std::string older = fileText(dir / "helper.log.1");
  const std::string current = fileText(path);
  EXPECT_GE(older.size(), options.maximumFileBytes);
  EXPECT_LT(older.size(), options.maximumFileBytes + 100);
  EXPECT_LT(current.size(), options.maximumFileBytes);
  // The two files hold the newest lines, in order, without a gap.
  std::vector<std::string> kept = linesOf(older + current);
  ASSERT_LE(kept.size(), written.size());
  EXPECT_EQ(kept, std::vector<std::string>(written.end() - static_cast<std::ptrdiff_t>(kept.size()), written.end()));
}

TEST(FileLogSink, WritersNeverWaitForTheDiskAndExcessLinesAreCounted) {
  testing::TempDir dir;
  const auto path = dir / "helper.log";
  std::mutex gate;
  std::unique_lock closed(gate);
  std::atomic<bool> stalled{false};
  FileLogSink::Options options;
  options.beforeWriteForTesting = [&] {  // the disk stalls
    stalled = true;
    std::lock_guard wait(gate);
  };
  auto sink = FileLogSink::open(path.string(), options);
  ASSERT_TRUE(sink);
  sink->write(recordOf("first"));
  while (!stalled) std::this_thread::yield();

  const std::string message(1000, 'x');
  const std::size_t lineSize = formatLogLine(recordOf(message)).size() + 1;
  const std::size_t fits = FileLogSink::kMaximumPendingBytes / lineSize;
  const auto started = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < fits + 50; ++i) sink->write(recordOf(message));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "no write waited for the disk";
  closed.unlock();
  sink->flush();

  std::vector<std::string> lines = linesOf(fileText(path));
  ASSERT_EQ(lines.size(), 1 + fits + 1);
  EXPECT_NE(lines.front().find("first"), std::string::npos);
  EXPECT_NE(lines.back().find("<Error> [app.x:Logging] log_lines_dropped count=50"), std::string::npos) << lines.back();
}

TEST(FileLogSink, AFaultIsOnDiskWhenWriteReturns) {
  testing::TempDir dir;
  const auto path = dir / "helper.log";
  auto sink = FileLogSink::open(path.string());
  ASSERT_TRUE(sink);
  sink->write(recordOf("status_item_missing", LogLevel::fault));
  EXPECT_NE(fileText(path).find("status_item_missing"), std::string::npos);
}

}  // namespace
}  // namespace lq
