#pragma once
// A private Xvfb for one test or fixture: tests that move the pointer or change the monitors
// get a display of their own, so they never race each other or the shared display.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace lq::testing {

class XvfbServer {
 public:
  // Starts "Xvfb -displayfd ... -screen 0 <width>x<height>x24 -noreset -nolisten tcp" and waits
  // up to 10 s for its display number. Null when Xvfb is missing or does not start.
  static std::unique_ptr<XvfbServer> start(int width = 1920, int height = 1080) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) return nullptr;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid_t pid = ::fork();
    if (pid < 0) return nullptr;
    if (pid == 0) {
      // A server a test keeps for its whole process (or loses to a crash) ends with that process.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // The display number goes to descriptor 3; everything else Xvfb says is dropped.
      if (fds[1] == 3)
        ::fcntl(3, F_SETFD, 0);
      else
        ::dup2(fds[1], 3);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-noreset", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    auto server = std::unique_ptr<XvfbServer>(new XvfbServer(pid));
    server->screen_ = screen;
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && ::poll(&p, 1, 10'000) > 0) {
      char buffer[16];
      ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.empty() || number.find('\n') == std::string::npos) return nullptr;
    server->display_ = ":" + number.substr(0, number.find('\n'));
    return server;
  }

  ~XvfbServer() { stop(); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  const std::string& displayName() const { return display_; }

  // Runs "xrandr -display <this> <arguments>"; true on success.
  bool xrandr(const std::string& arguments) const {
    std::string command = "xrandr -display " + display_ + " " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }

  // Starts a new server on the same display number after stop() (a display server that comes
  // back); waits up to 10 s for its socket. False when it does not come up.
  bool restart() {
    if (pid_ > 0 || display_.empty()) return false;
    const std::string socket = "/tmp/.X11-unix/X" + display_.substr(1);
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("Xvfb", "Xvfb", display_.c_str(), "-screen", "0", screen_.c_str(), "-noreset", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    pid_ = pid;
    for (int i = 0; i < 500; ++i) {
      if (::access(socket.c_str(), F_OK) == 0) return true;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      ::usleep(20'000);
    }
    return false;
  }

  // Ends the server (as a crash of the display server would look to its clients).
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  explicit XvfbServer(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  std::string display_;
  std::string screen_;
};

}  // namespace lq::testing

#define LQ_REQUIRE_XVFB(server) \
  if (!(server)) GTEST_SKIP() << "needs Xvfb (the xvfb package) to start a private display"
