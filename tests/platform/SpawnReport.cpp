// A small program for the relaunch tests. "report FILE" writes what the process inherited —
// its open descriptors, its blocked signals and the signals it ignores — into FILE;
// "lock FILE" takes an flock lock on FILE and waits to be ended.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (std::strcmp(argv[1], "lock") == 0) {
    int fd = ::open(argv[2], O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 3;
    for (;;) ::pause();
  }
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
