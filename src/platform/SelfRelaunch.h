#pragma once
// Starting a new instance of this program, and watching it take over: the relaunch of the
// helper spawns a fresh process (never exec in place, so the old one can resume when the new
// one fails) and then asks the kernel whether that process holds the input-ownership lock.
//
// The lock is judged from /proc/locks only, never by taking it: a test of the lock by this
// process would itself hold it for a moment and could make the new instance fail.
//
// Not thread-safe on its own; the relauncher uses it from the main thread.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Result.h"

namespace lq {

class ProcessLaunching {
 public:
  virtual ~ProcessLaunching() = default;
  // Starts the new instance; its process id, or the errno of the failure. The child starts with
  // the default signal mask and dispositions and with only descriptors 0, 1 and 2 open.
  virtual Result<pid_t, int> spawn() = 0;
  // Whether process `pid` holds an flock lock on the file at `path`.
  virtual bool holdsFileLock(pid_t pid, const std::filesystem::path& path) = 0;
  // True once the child has ended; it is reaped then (and stays reaped).
  virtual bool reapIfEnded(pid_t pid) = 0;
  // Ends the child for good (SIGKILL) and reaps it.
  virtual void end(pid_t pid) = 0;
};

class SystemProcessLauncher final : public ProcessLaunching {
 public:
  // This very program, spawned by the path it was started from (ownExecutablePath(), resolved
  // now) with the arguments it was given (ownCommandLine(), read now, argv[0] included): the new
  // process carries the program's own name (ps, pgrep, /proc/<pid>/comm), and a program file
  // replaced since (an upgrade) starts in its new version. Construct it at launch.
  SystemProcessLauncher();
  // `executable` with `arguments` (argv[0] included) and this process's environment.
  SystemProcessLauncher(std::filesystem::path executable, std::vector<std::string> arguments);

  Result<pid_t, int> spawn() override;
  bool holdsFileLock(pid_t pid, const std::filesystem::path& path) override;
  bool reapIfEnded(pid_t pid) override;
  void end(pid_t pid) override;

 private:
  std::filesystem::path executable_;
  std::vector<std::string> arguments_;
};

// Whether the text of /proc/locks shows an FLOCK lock of process `pid` on the file with this
// device and inode ("<n>: FLOCK  ADVISORY  WRITE <pid> <major hex>:<minor hex>:<inode> ...");
// waiters ("-> ...") do not count.
bool procLocksShowFlock(std::string_view locks, pid_t pid, dev_t device, ino_t inode);

// This process's arguments as given at its start (from /proc/self/cmdline); empty when they
// cannot be read.
std::vector<std::string> ownCommandLine();

// The real path of this program's file (the target of /proc/self/exe). "/proc/self/exe" itself
// when it cannot be read or the file is gone already: that still starts this program, though
// under the name "exe".
std::filesystem::path ownExecutablePath();

}  // namespace lq
