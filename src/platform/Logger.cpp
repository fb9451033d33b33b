#include "platform/Logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <thread>
#include <utility>

#include "platform/Clock.h"

namespace lq {
namespace {

std::mutex gSinksMutex;
bool gSinksConfigured = false;

// Never destroyed: queue threads may still log while the process exits, after static
// destructors have run.
std::vector<std::shared_ptr<LogSink>>& installedSinks() {
  static auto* sinks = new std::vector<std::shared_ptr<LogSink>>;
  return *sinks;
}

std::string numberText(const LogArg::Value& v, std::string spec, char conversion) {
  // `spec` holds flags, width and precision; length modifiers are dropped and a fitting one
  // is supplied for the argument's own type.
  char buf[128];
  auto format = [&](const char* length, auto value) {
    std::string f = "%" + spec + length + conversion;
    std::snprintf(buf, sizeof buf, f.c_str(), value);
    return std::string(buf);
  };
  bool floating = conversion == 'f' || conversion == 'F' || conversion == 'e' || conversion == 'E' ||
                  conversion == 'g' || conversion == 'G';
  bool unsignedConv = conversion == 'u' || conversion == 'x' || conversion == 'X' || conversion == 'o';
  if (const auto* d = std::get_if<double>(&v)) {
    if (floating) return format("", *d);
    return format("ll", static_cast<long long>(*d));
  }
  if (const auto* i = std::get_if<std::int64_t>(&v)) {
    if (floating) return format("", static_cast<double>(*i));
    if (unsignedConv) return format("ll", static_cast<unsigned long long>(*i));
    return format("ll", static_cast<long long>(*i));
  }
  if (const auto* u = std::get_if<std::uint64_t>(&v)) {
    if (floating) return format("", static_cast<double>(*u));
    if (conversion == 'd' || conversion == 'i') conversion = 'u';
    return format("ll", static_cast<unsigned long long>(*u));
  }
  return std::get<std::string>(v);
}

std::string plainText(const LogArg::Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* d = std::get_if<double>(&v)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", *d);
    return buf;
  }
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  return std::to_string(std::get<std::uint64_t>(v));
}

}  // namespace

std::string_view logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return "Debug";
    case LogLevel::info: return "Info";
    case LogLevel::defaultLevel: return "Default";
    case LogLevel::error: return "Error";
    case LogLevel::fault: return "Fault";
  }
  return "Default";
}

std::string formatLogMessage(std::string_view format, std::span<const LogArg> args) {
  std::string out;
  out.reserve(format.size() + 32);
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    std::size_t j = i + 1;
    std::string_view annotation;
    if (j < format.size() && format[j] == '{') {
      auto close = format.find('}', j);
      if (close == std::string_view::npos) {
        out.append(format.substr(i));
        break;
      }
      annotation = format.substr(j + 1, close - j - 1);
      j = close + 1;
    }
    std::string spec;
    while (j < format.size() && std::string_view("-+ #0123456789.").find(format[j]) != std::string_view::npos)
      spec += format[j++];
    while (j < format.size() && std::string_view("hlqjzt").find(format[j]) != std::string_view::npos) ++j;
    if (j >= format.size()) {
      out.append(format.substr(i));
      break;
    }
    char conversion = format[j];
    i = j + 1;
    bool isPublic = annotation.find("public") != std::string_view::npos;
    bool isPrivate = annotation.find("private") != std::string_view::npos;
    const LogArg* arg = next < args.size() ? &args[next] : nullptr;
    ++next;
    bool textual = conversion == 's' || conversion == '@' || conversion == 'c';
    bool boolean = annotation.find("bool") != std::string_view::npos;
    if (!arg) {
      out += "(null)";
    } else if (textual ? !isPublic : isPrivate) {
      out += "<private>";
    } else if (boolean && !textual) {
      const auto& v = arg->value();
      bool truth = std::visit(
          [](const auto& x) {
            if constexpr (std::is_same_v<std::decay_t<decltype(x)>, std::string>)
              return !x.empty();
            else
              return x != 0;
          },
          v);
      out += truth ? "true" : "false";
    } else if (textual || conversion == 'p') {
      out += plainText(arg->value());
    } else {
      out += numberText(arg->value(), spec, conversion);
    }
  }
  return out;
}

std::string formatLogLine(const LogRecord& r) {
  std::string line = r.date.iso8601();
  line += " <";
  line += logLevelName(r.level);
  line += "> [";
  line += r.subsystem;
  line += ':';
  line += r.category;
  line += "] ";
  line += r.message;
  return line;
}

void StderrLogSink::write(const LogRecord& record) {
  if (record.level < minimum_) return;
  std::string line = formatLogLine(record) + '\n';
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

struct FileLogSink::State {
  State(std::string p, Options o) : path(std::move(p)), options(std::move(o)) {}

  const std::string path;
  const Options options;

  std::mutex mutex;  // guards the fields below; never held while the disk works
  std::condition_variable changed;
  std::deque<std::string> pending;
  std::size_t pendingBytes = 0;
  std::uint64_t dropped = 0;
  std::string droppedSubsystem;
  std::uint64_t handedOver = 0;  // lines given to write(), dropped ones included
  std::uint64_t done = 0;        // of those, lines the writer has finished with
  bool stopping = false;

  // The writer thread's own.
  int fd = -1;
  std::uint64_t size = 0;
  std::thread writer;

  bool openFile() {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    struct stat st {};
    size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return true;
  }

  // The full file becomes "<path>.1" and a new one is begun.
  void rotate() {
    ::close(fd);
    fd = -1;
    std::string older = path + ".1";
    ::rename(path.c_str(), older.c_str());
    openFile();
  }

  void writeLine(const std::string& line) {
    if (fd < 0 && !openFile()) return;
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // a full disk must not take the helper down
      p += n;
      left -= static_cast<std::size_t>(n);
      size += static_cast<std::uint64_t>(n);
    }
    if (size >= options.maximumFileBytes) rotate();
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || !pending.empty() || dropped > 0; });
      if (pending.empty() && dropped == 0) return;  // stopping with nothing left
      std::deque<std::string> batch;
      batch.swap(pending);
      pendingBytes = 0;
      std::uint64_t droppedNow = std::exchange(dropped, 0);
      std::string subsystem = std::move(droppedSubsystem);
      lock.unlock();
      if (options.beforeWriteForTesting) options.beforeWriteForTesting();
      for (const std::string& line : batch) writeLine(line);
      if (droppedNow > 0) {
        LogRecord note{subsystem, "Logging", LogLevel::error, "log_lines_dropped count=" + std::to_string(droppedNow),
                       Clock::system().now()};
        writeLine(formatLogLine(note) + '\n');
      }
      lock.lock();
      done += batch.size() + droppedNow;
      changed.notify_all();
    }
  }

  void waitUntilWritten(std::unique_lock<std::mutex>& lock) {
    const std::uint64_t target = handedOver;
    changed.wait(lock, [&] { return done >= target; });
  }
};

std::shared_ptr<FileLogSink> FileLogSink::open(const std::string& path, Options options) {
  std::error_code ec;
  auto dir = std::filesystem::path(path).parent_path();
  if (!dir.empty() && !std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir, ec);
    if (!ec) ::chmod(dir.c_str(), 0700);
  }
  auto state = std::make_shared<State>(path, std::move(options));
  if (!state->openFile()) return nullptr;
  state->writer = std::thread([raw = state.get()] { raw->run(); });
  return std::shared_ptr<FileLogSink>(new FileLogSink(std::move(state)));
}

FileLogSink::~FileLogSink() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  state_->writer.join();
  if (state_->fd >= 0) ::close(state_->fd);
}

void FileLogSink::write(const LogRecord& record) {
  if (record.level < state_->options.minimum) return;
  std::string line = formatLogLine(record) + '\n';
  std::unique_lock lock(state_->mutex);
  if (state_->pendingBytes + line.size() > kMaximumPendingBytes) {
    if (state_->dropped++ == 0) state_->droppedSubsystem = record.subsystem;
    ++state_->handedOver;  // done once the line that reports the drop is written
  } else {
    state_->pendingBytes += line.size();
    state_->pending.push_back(std::move(line));
    ++state_->handedOver;
  }
  state_->changed.notify_all();
  if (record.level == LogLevel::fault) state_->waitUntilWritten(lock);
}

void FileLogSink::flush() {
  std::unique_lock lock(state_->mutex);
  state_->waitUntilWritten(lock);
}

void CaptureLogSink::write(const LogRecord& record) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
}

std::vector<LogRecord> CaptureLogSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> CaptureLogSink::messages() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& r : records_) out.push_back(r.message);
  return out;
}

bool CaptureLogSink::contains(std::string_view fragment) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : records_)
    if (r.message.find(fragment) != std::string::npos) return true;
  return false;
}

void CaptureLogSink::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

namespace logging {

void addSink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(gSinksMutex);
  gSinksConfigured = true;
  installedSinks().push_back(std::move(sink));
}

void removeSink(const std::shared_ptr<LogSink>& sink) {
  std::lock_guard lock(gSinksMutex);
  std::erase(installedSinks(), sink);
}

void setSinks(std::vector<std::shared_ptr<LogSink>> sinks) {
  std::lock_guard lock(gSinksMutex);
  gSinksConfigured = true;
  installedSinks() = std::move(sinks);
}

void flush() {
  for (const auto& sink : currentSinks()) sink->flush();
}

std::vector<std::shared_ptr<LogSink>> currentSinks() {
  std::lock_guard lock(gSinksMutex);
  if (!gSinksConfigured) {
    gSinksConfigured = true;
    installedSinks().push_back(std::make_shared<StderrLogSink>());
  }
  return installedSinks();
}

}  // namespace logging

ScopedLogCapture::ScopedLogCapture() : sink_(std::make_shared<CaptureLogSink>()) {
  previous_ = logging::currentSinks();
  logging::setSinks({sink_});
}

ScopedLogCapture::~ScopedLogCapture() { logging::setSinks(previous_); }

void Logger::log(LogLevel level, std::string_view format, std::initializer_list<LogArg> args) const {
  auto sinks = logging::currentSinks();
  if (sinks.empty()) return;
  LogRecord record{subsystem_, category_, level,
                   formatLogMessage(format, std::span<const LogArg>(args.begin(), args.size())), Clock::system().now()};
  for (const auto& sink : sinks) sink->write(record);
}

}  // namespace lq
