// A small program for the relaunch tests. "report FILE" writes what the process inherited —
// its open descriptors, its blocked signals and the signals it ignores — into FILE;
// "lock FILE" takes an flock lock on FILE and waits to be ended; "relaunch FILE" relaunches
// itself the way the helper does and the new process writes the name the kernel gave it and its
// argv[0] into FILE.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/SelfRelaunch.h"

namespace {

constexpr const char* kRelaunched = "LQ_SPAWN_REPORT_RELAUNCHED";

int relaunch(const char* argv0, const char* file) {
  if (!std::getenv(kRelaunched)) {
    // As the helper: the launcher is made at launch, used later.
    lq::SystemProcessLauncher launcher;
    ::setenv(kRelaunched, "1", 1);
    auto child = launcher.spawn();
    if (!child) return 5;
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(*child, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got != *child) return 7;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 6;
  }
  std::ifstream in("/proc/self/comm");
  std::string comm(std::istreambuf_iterator<char>(in), {});
  FILE* out = std::fopen(file, "w");
  if (!out) return 4;
  std::fprintf(out, "comm %sargv0 %s\n", comm.c_str(), argv0);
  std::fclose(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (std::strcmp(argv[1], "lock") == 0) {
    int fd = ::open(argv[2], O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 3;
    for (;;) ::pause();
  }
  if (std::strcmp(argv[1], "relaunch") == 0) return relaunch(argv[0], argv[2]);
  std::string report = "descriptors";
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      if (std::atoi(entry->d_name) == own) continue;
      report += " " + std::string(entry->d_name);
    }
    ::closedir(dir);
  }
  sigset_t blocked;
  ::sigprocmask(SIG_BLOCK, nullptr, &blocked);
  report += "\nblocked";
  for (int signal = 1; signal < NSIG; ++signal)
    if (sigismember(&blocked, signal) == 1) report += " " + std::to_string(signal);
  report += "\nignored";
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
      report += " " + std::to_string(signal);
  }
  report += "\n";
  FILE* out = std::fopen(argv[2], "w");
  if (!out) return 4;
  std::fputs(report.c_str(), out);
  std::fclose(out);
  return 0;
}
