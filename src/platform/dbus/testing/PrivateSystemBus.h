#pragma once
// A private system bus for tests: a dbus-daemon of its own (system-type configuration that
// allows everything) on a socket in a temporary directory named by the process id, made the
// process's system bus through DBUS_SYSTEM_BUS_ADDRESS for the life of the object. Services on
// it (python3-dbusmock templates, say) run as child processes started with start().
//
// Not thread-safe: the test's thread makes, uses and drops it.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sdbus {
class IConnection;
}

namespace lq::dbus::testing {

// A child process that is ended (SIGTERM, then SIGKILL) when the object goes.
class ChildProcess {
 public:
  ChildProcess() = default;
  // Starts `argv` with DBUS_SYSTEM_BUS_ADDRESS as this process has it; its standard output
  // and error go to `log` (appended). Not started (running() false) when spawning fails.
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& log);
  ~ChildProcess() { stop(); }
  ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept;

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Ends the process and waits for it (SIGKILL when `kill`, SIGTERM first otherwise).
  void stop(bool kill = false);

 private:
  pid_t pid_ = -1;
};

// Waits (at most `timeout`) until `name` has an owner on the system bus this process reaches
// (DBUS_SYSTEM_BUS_ADDRESS): a service started on it is ready. Whether it came.
bool waitForBusName(const std::string& name, std::chrono::milliseconds timeout);

class PrivateSystemBus {
 public:
  // Starts the daemon and waits (at most `timeout`) until its socket accepts connections.
  explicit PrivateSystemBus(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  ~PrivateSystemBus();
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  // Whether the daemon runs; why not when it does not.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // "unix:path=…".
  const std::string& address() const { return address_; }
  const std::filesystem::path& directory() const { return directory_; }

  // Starts a service on this bus; its output goes to "<name>.log" in the directory.
  ChildProcess start(const std::vector<std::string>& argv, const std::string& name) const;

  // A client connection to this bus (it stands in for the system bus); nothing, with why in
  // `error`, when the daemon does not run or cannot be reached.
  std::unique_ptr<sdbus::IConnection> connect(std::string& error) const;

 private:
  std::filesystem::path directory_;
  std::string address_;
  std::string error_;
  std::string previousAddress_;
  bool hadPreviousAddress_ = false;
  ChildProcess daemon_;
};

}  // namespace lq::dbus::testing
