#pragma once
// The unified log: a logger is a subsystem and a category; lines go to every installed sink.
// Format strings are the system's own texts with os_log-style placeholders:
//   %{public}s, %{public}@  the argument as given
//   %{bool}d                "true" or "false"
//   %s, %@, %{private}s     "<private>" (dynamic text is private unless marked public)
//   %d, %u, %llu, %x, %f, %.3f, ... and %{public}d  numbers, public unless marked private
//   %%                      a percent sign
// Any thread may log; sinks are called outside every lock of the logger.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Date.h"

namespace lq {

enum class LogLevel { debug, info, defaultLevel, error, fault };
std::string_view logLevelName(LogLevel level);

class LogArg {
 public:
  using Value = std::variant<std::string, std::int64_t, std::uint64_t, double>;
  LogArg(std::string_view s) : value_(std::string(s)) {}
  LogArg(const std::string& s) : value_(s) {}
  LogArg(const char* s) : value_(std::string(s ? s : "(null)")) {}
  LogArg(bool b) : value_(std::int64_t{b ? 1 : 0}) {}
  LogArg(int v) : value_(std::int64_t{v}) {}
  LogArg(long v) : value_(std::int64_t{v}) {}
  LogArg(long long v) : value_(std::int64_t{v}) {}
  LogArg(unsigned v) : value_(std::uint64_t{v}) {}
  LogArg(unsigned long v) : value_(std::uint64_t{v}) {}
  LogArg(unsigned long long v) : value_(std::uint64_t{v}) {}
  LogArg(double v) : value_(v) {}
  const Value& value() const { return value_; }

 private:
  Value value_;
};

// Substitutes the arguments into `format` as described above; missing arguments print as
// "(null)", surplus ones are ignored.
std::string formatLogMessage(std::string_view format, std::span<const LogArg> args);

struct LogRecord {
  std::string subsystem;
  std::string category;
  LogLevel level;
  std::string message;
  Date date;
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  // May be called from any thread, concurrently.
  virtual void write(const LogRecord& record) = 0;
  // Returns once every line handed to write() so far has reached its destination (sinks that
  // write synchronously have nothing to do).
  virtual void flush() {}
};

// "2026-12-16T10:00:00.123Z <Default> [subsystem:category] message"
std::string formatLogLine(const LogRecord& record);

class StderrLogSink final : public LogSink {
 public:
  explicit StderrLogSink(LogLevel minimum = LogLevel::defaultLevel) : minimum_(minimum) {}
  void write(const LogRecord& record) override;

 private:
  LogLevel minimum_;
  std::mutex mutex_;
};

// Appends lines to a file (created 0600 with its directory 0700 when missing).
//
// write() never waits for the disk: it hands the line to the sink's own writer thread. While
// more than kMaximumPendingBytes wait, further lines are dropped, counted and reported by one
// line "log_lines_dropped count=<n>" when writing resumes. When the file passes
// `maximumFileBytes`, the writer renames it to "<path>.1" (replacing the older one) and starts
// a new file, so the log never takes more than about twice the cap. A fault (the process is
// about to end) is written before write() returns.
class FileLogSink final : public LogSink {
 public:
  // About 30,000 scroll flings of momentum lines; two files at most.
  static constexpr std::uint64_t kDefaultMaximumFileBytes = 10 * 1024 * 1024;
  static constexpr std::size_t kMaximumPendingBytes = 1024 * 1024;

  struct Options {
    LogLevel minimum = LogLevel::info;
    std::uint64_t maximumFileBytes = kDefaultMaximumFileBytes;
    // Tests only: runs on the writer thread before each batch is written.
    std::function<void()> beforeWriteForTesting;
  };

  static std::shared_ptr<FileLogSink> open(const std::string& path, Options options);
  static std::shared_ptr<FileLogSink> open(const std::string& path, LogLevel minimum = LogLevel::info) {
    return open(path, Options{minimum});
  }
  // Writes what is pending, then ends the writer thread.
  ~FileLogSink() override;
  void write(const LogRecord& record) override;
  void flush() override;

 private:
  struct State;
  explicit FileLogSink(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Keeps every record, for tests.
class CaptureLogSink final : public LogSink {
 public:
  void write(const LogRecord& record) override;
  std::vector<LogRecord> records() const;
  std::vector<std::string> messages() const;
  bool contains(std::string_view messageFragment) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

// The process's sinks. With none installed, lines go to standard error.
namespace logging {
void addSink(std::shared_ptr<LogSink> sink);
void removeSink(const std::shared_ptr<LogSink>& sink);
void setSinks(std::vector<std::shared_ptr<LogSink>> sinks);
std::vector<std::shared_ptr<LogSink>> currentSinks();
// flush() on every installed sink.
void flush();
}  // namespace logging

// Installs a capture sink for the life of the object (replacing the other sinks), for tests.
class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
  CaptureLogSink& sink() { return *sink_; }

 private:
  std::shared_ptr<CaptureLogSink> sink_;
  std::vector<std::shared_ptr<LogSink>> previous_;
};

class Logger {
 public:
  Logger(std::string subsystem, std::string category)
      : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

  void log(LogLevel level, std::string_view format, std::initializer_list<LogArg> args = {}) const;
  // The default level: milestones.
  void notice(std::string_view format, std::initializer_list<LogArg> args = {}) const {
    log(LogLevel::defaultLevel, format, args);
  }
  void info(std::string_view format, std::initializer_list<LogArg> args = {}) const {
    log(LogLevel::info, format, args);
  }
  void debug(std::string_view format, std::initializer_list<LogArg> args = {}) const {
    log(LogLevel::debug, format, args);
  }
  // Recoverable failures.
  void error(std::string_view format, std::initializer_list<LogArg> args = {}) const {
    log(LogLevel::error, format, args);
  }
  // Conditions that end the process.
  void fault(std::string_view format, std::initializer_list<LogArg> args = {}) const {
    log(LogLevel::fault, format, args);
  }

 private:
  std::string subsystem_;
  std::string category_;
};

}  // namespace lq
