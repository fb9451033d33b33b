#include "platform/SelfRelaunch.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace lq {
namespace {

std::string readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <class T>
bool parseNumber(std::string_view text, T& out, int base = 10) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// posix_spawn attributes and file actions, destroyed on every path.
struct SpawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  bool ready = false;

  SpawnSetup() {
    if (posix_spawnattr_init(&attributes) != 0) return;
    if (posix_spawn_file_actions_init(&actions) != 0) {
      posix_spawnattr_destroy(&attributes);
      return;
    }
    ready = true;
  }
  ~SpawnSetup() {
    if (!ready) return;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Default mask and dispositions; every descriptor above 2 closed (sockets, the display
  // connection, the lock file, the log file: nothing of the old instance leaks into the new).
  int configure() {
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    if (int e = posix_spawnattr_setsigmask(&attributes, &none)) return e;
    if (int e = posix_spawnattr_setsigdefault(&attributes, &all)) return e;
    if (int e = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) return e;
    return posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  }
};

}  // namespace

SystemProcessLauncher::SystemProcessLauncher() : SystemProcessLauncher(ownExecutablePath(), ownCommandLine()) {}

SystemProcessLauncher::SystemProcessLauncher(std::filesystem::path executable, std::vector<std::string> arguments)
    : executable_(std::move(executable)), arguments_(std::move(arguments)) {}

Result<pid_t, int> SystemProcessLauncher::spawn() {
  std::vector<std::string> arguments = arguments_;
  if (arguments.empty()) arguments.push_back(executable_.string());
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  SpawnSetup setup;
  if (!setup.ready) return failure(ENOMEM);
  if (int e = setup.configure()) return failure(e);
  pid_t pid = -1;
  // glibc reports a failed exec as the result of posix_spawn itself.
  if (int e = posix_spawn(&pid, executable_.c_str(), &setup.actions, &setup.attributes, argv.data(), environ))
    return failure(e);
  return pid;
}

bool SystemProcessLauncher::holdsFileLock(pid_t pid, const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return false;
  return procLocksShowFlock(readWhole("/proc/locks"), pid, status.st_dev, status.st_ino);
}

bool SystemProcessLauncher::reapIfEnded(pid_t pid) {
  int status = 0;
  pid_t got = ::waitpid(pid, &status, WNOHANG);
  if (got == pid) return true;
  // Not our child (any more): already reaped, so it has ended.
  return got < 0 && errno == ECHILD;
}

void SystemProcessLauncher::end(pid_t pid) {
  if (reapIfEnded(pid)) return;
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

bool procLocksShowFlock(std::string_view locks, pid_t pid, dev_t device, ino_t inode) {
  std::size_t start = 0;
  while (start < locks.size()) {
    std::size_t end = locks.find('\n', start);
    if (end == std::string_view::npos) end = locks.size();
    std::string_view line = locks.substr(start, end - start);
    start = end + 1;

    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
      while (at < line.size() && line[at] == ' ') ++at;
      std::size_t stop = line.find(' ', at);
      if (stop == std::string_view::npos) stop = line.size();
      if (stop > at) fields.push_back(line.substr(at, stop - at));
      at = stop;
    }
    // "<n>:" "FLOCK" "ADVISORY" "WRITE" "<pid>" "<maj>:<min>:<inode>" ...; a waiter has "->"
    // after the number.
    if (fields.size() < 6 || fields[1] != "FLOCK") continue;
    pid_t holder = 0;
    if (!parseNumber(fields[4], holder) || holder != pid) continue;
    std::string_view file = fields[5];
    std::size_t first = file.find(':');
    std::size_t second = file.find(':', first == std::string_view::npos ? 0 : first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) continue;
    unsigned major = 0, minor = 0;
    unsigned long long node = 0;
    if (!parseNumber(file.substr(0, first), major, 16) ||
        !parseNumber(file.substr(first + 1, second - first - 1), minor, 16) ||
        !parseNumber(file.substr(second + 1), node))
      continue;
    if (major == ::major(device) && minor == ::minor(device) && node == static_cast<unsigned long long>(inode))
      return true;
  }
  return false;
}

std::vector<std::string> ownCommandLine() {
  std::string text = readWhole("/proc/self/cmdline");
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    arguments.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

std::filesystem::path ownExecutablePath() {
  static constexpr const char* self = "/proc/self/exe";
  std::error_code error;
  std::filesystem::path target = std::filesystem::read_symlink(self, error);
  // The kernel names a file that was removed (or replaced by a rename) "<path> (deleted)".
  if (error || target.empty() || !target.is_absolute() || target.string().ends_with(" (deleted)")) return self;
  return target;
}

}  // namespace lq
