#include "platform/dbus/testing/PrivateSystemBus.h"

#include <fcntl.h>
#include <sdbus-c++/sdbus-c++.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace lq::dbus::testing {

namespace {

constexpr const char* kAddressVariable = "DBUS_SYSTEM_BUS_ADDRESS";

// A system-type bus that lets every client own, send and receive anything.
std::string configuration(const std::filesystem::path& socket) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>system</type>\n"
         "  <listen>unix:path=" +
         socket.string() +
         "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow user=\"*\"/>\n"
         "    <allow own=\"*\"/>\n"
         "    <allow send_type=\"method_call\"/>\n"
         "    <allow send_type=\"signal\"/>\n"
         "    <allow send_type=\"method_return\"/>\n"
         "    <allow send_type=\"error\"/>\n"
         "    <allow receive_type=\"method_call\"/>\n"
         "    <allow receive_type=\"signal\"/>\n"
         "    <allow receive_type=\"method_return\"/>\n"
         "    <allow receive_type=\"error\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

bool accepts(const std::filesystem::path& socket) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
  ::posix_spawn_file_actions_destroy(&actions);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

void ChildProcess::stop(bool kill) {
  if (pid_ <= 0) return;
  ::kill(pid_, kill ? SIGKILL : SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

PrivateSystemBus::PrivateSystemBus(std::chrono::milliseconds timeout) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("lq-bus-" + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) {
    error_ = "cannot make a temporary directory";
    return;
  }
  directory_ = pattern;
  const auto socket = directory_ / "bus";
  const auto config = directory_ / "bus.conf";
  std::ofstream(config) << configuration(socket);
  address_ = "unix:path=" + socket.string();
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0) {
    error_ = "dbus-daemon is not installed";
    return;
  }
  daemon_ = ChildProcess({"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile"},
                         directory_ / "dbus-daemon.log");
  if (!daemon_.running()) {
    error_ = "cannot start dbus-daemon";
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!accepts(socket)) {
    if (std::chrono::steady_clock::now() > deadline) {
      error_ = "dbus-daemon did not open its socket";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (const char* previous = ::getenv(kAddressVariable)) {
    hadPreviousAddress_ = true;
    previousAddress_ = previous;
  }
  ::setenv(kAddressVariable, address_.c_str(), 1);
}

PrivateSystemBus::~PrivateSystemBus() {
  daemon_.stop();
  if (hadPreviousAddress_)
    ::setenv(kAddressVariable, previousAddress_.c_str(), 1);
  else if (ok())
    ::unsetenv(kAddressVariable);
  if (!directory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
}

ChildProcess PrivateSystemBus::start(const std::vector<std::string>& argv, const std::string& name) const {
  return ChildProcess(argv, directory_ / (name + ".log"));
}

std::unique_ptr<sdbus::IConnection> PrivateSystemBus::connect(std::string& error) const {
  if (!ok()) {
    error = "no private bus: " + error_;
    return nullptr;
  }
  try {
    return sdbus::createSystemBusConnection();
  } catch (const sdbus::Error& failure) {
    error = "cannot reach the private bus: " + failure.getMessage();
    return nullptr;
  }
}

bool waitForBusName(const std::string& name, std::chrono::milliseconds timeout) {
  std::unique_ptr<sdbus::IConnection> connection;
  try {
    connection = sdbus::createSystemBusConnection();
  } catch (const sdbus::Error&) {
    return false;
  }
  auto daemon = sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    bool owned = false;
    try {
      daemon->callMethod("NameHasOwner").onInterface("org.freedesktop.DBus").withArguments(name).storeResultsTo(owned);
    } catch (const sdbus::Error&) {
    }
    if (owned) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace lq::dbus::testing
