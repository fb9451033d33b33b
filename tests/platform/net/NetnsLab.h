#pragma once
// Two network namespaces joined by a veth pair, each optionally with its own D-Bus and
// avahi-daemon, made and torn down by one test. Never touches the machine's own namespace:
// every daemon runs inside a namespace the lab made. Needs root.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lq::net::testing {

class NetnsLab {
 public:
  struct Host {
    std::string ns;       // namespace name
    std::string link;     // veth end inside it
    std::string address;  // IPv4 of the veth end
    std::string dir;      // bus.conf, avahi.conf, the bus socket
  };

  NetnsLab() {
    // Daemons started through a shell are re-parented to this process, which reaps them.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::string tag = std::to_string(::getpid() % 100000);
    char dirTemplate[] = "/tmp/lqlab.XXXXXX";
    root_ = ::mkdtemp(dirTemplate);
    ::chmod(root_.c_str(), 0755);  // avahi-daemon runs as its own user and must reach the bus
    for (int i = 0; i < 2; ++i) {
      Host h;
      h.ns = "lqlab" + std::to_string(i + 1) + "-" + tag;
      h.link = "lqv" + std::to_string(i + 1) + "-" + tag;
      h.address = "10.253." + std::to_string(::getpid() % 200 + 1) + "." + std::to_string(i + 1);
      h.dir = root_ + "/h" + std::to_string(i + 1);
      ::mkdir(h.dir.c_str(), 0755);
      hosts_.push_back(h);
    }
    ok_ = run("ip netns add " + hosts_[0].ns) && run("ip netns add " + hosts_[1].ns) &&
          run("ip -n " + hosts_[0].ns + " link set lo up") && run("ip -n " + hosts_[1].ns + " link set lo up") &&
          plug();
  }

  // Joins the two hosts with the veth pair (again), each end with its address and up.
  bool plug() {
    bool ok = run("ip link add " + hosts_[0].link + " netns " + hosts_[0].ns + " type veth peer name " +
                  hosts_[1].link + " netns " + hosts_[1].ns);
    for (const auto& h : hosts_)
      ok = ok && run("ip -n " + h.ns + " addr add " + h.address + "/24 dev " + h.link) &&
           run("ip -n " + h.ns + " link set " + h.link + " up");
    return ok;
  }
  // Deletes the veth pair, as unplugging a phone's cable removes its network interface.
  bool unplug() { return run("ip -n " + hosts_[0].ns + " link del " + hosts_[0].link); }

  ~NetnsLab() {
    for (pid_t pid : pids_) ::kill(pid, SIGTERM);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    for (const auto& h : hosts_) run("ip netns del " + h.ns);
    run("rm -rf " + root_);
  }

  bool ok() const { return ok_; }
  const Host& host(int i) const { return hosts_[i]; }
  std::string busAddress(int i) const { return "unix:path=" + hosts_[i].dir + "/bus"; }

  // Starts D-Bus and avahi-daemon inside host i and waits until avahi serves requests.
  bool startAvahi(int i) { return startBus(i) && startAvahiDaemon(i); }

  // Starts host i's D-Bus system bus alone (avahi-daemon may follow later).
  bool startBus(int i) {
    const Host& h = hosts_[i];
    write(h.dir + "/bus.conf",
          "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
          "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
          "<busconfig><type>system</type><listen>" +
              busAddress(i) +
              "</listen><auth>EXTERNAL</auth>"
              "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
              "<allow receive_sender=\"*\"/></policy></busconfig>\n");
    if (!run("ip netns exec " + h.ns + " sh -c 'dbus-daemon --config-file=" + h.dir + "/bus.conf --fork --print-pid > " +
             h.dir + "/dbus.pid'"))
      return false;
    std::ifstream in(h.dir + "/dbus.pid");
    pid_t pid = 0;
    if (in >> pid && pid > 0) pids_.push_back(pid);
    return true;
  }

  // Starts avahi-daemon inside host i, on its bus, and waits until it serves requests.
  bool startAvahiDaemon(int i) {
    const Host& h = hosts_[i];
    write(h.dir + "/avahi.conf", "[server]\nhost-name=lqlabhost" + std::to_string(i + 1) +
                                     "\nallow-interfaces=" + h.link +
                                     "\nuse-ipv6=no\n[wide-area]\nenable-wide-area=no\n"
                                     "[publish]\npublish-workstation=no\npublish-hinfo=no\n");
    // Each start gets its own mount namespace from ip netns exec, so its own empty run directory.
    std::string script = "mkdir -p /run/avahi-daemon && mount -t tmpfs none /run/avahi-daemon && (DBUS_SYSTEM_BUS_ADDRESS=" +
                         busAddress(i) + " avahi-daemon --no-rlimits --no-chroot -f " + h.dir + "/avahi.conf >> " +
                         h.dir + "/avahi.log 2>&1 & echo $! > " + h.dir + "/avahi.pid)";
    if (!run("ip netns exec " + h.ns + " sh -c '" + script + "'")) return false;
    std::ifstream in(h.dir + "/avahi.pid");
    pid_t pid = 0;
    if (!(in >> pid) || pid <= 0) return false;
    pids_.push_back(pid);
    avahiPids_[i] = pid;
    // Running (state 2) once it answers on the bus.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string reply = output(i,
                                 "dbus-send --system --print-reply --dest=org.freedesktop.Avahi / "
                                 "org.freedesktop.Avahi.Server.GetState 2>/dev/null");
      if (reply.find("int32 2") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Stops host i's avahi-daemon, as a package upgrade does before it starts the new one.
  void stopAvahiDaemon(int i) {
    if (avahiPids_[i] > 0) terminate(std::exchange(avahiPids_[i], 0));
  }

  // Starts `command` in host i in the background; its output goes to the returned file.
  std::string spawn(int i, const std::string& command) {
    std::string out = hosts_[i].dir + "/spawn" + std::to_string(pids_.size()) + ".out";
    pid_t pid = ::fork();
    if (pid == 0) {
      std::string line = "exec " + inHost(i, command) + " > " + out + " 2>&1";
      ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid > 0) pids_.push_back(pid);
    return out;
  }

  // Starts `command` in host i in the background with its standard input from `inputPath` (a
  // FIFO, say) and its output to `outputPath`; the process id, or -1.
  pid_t spawnWithInput(int i, const std::string& command, const std::string& inputPath, const std::string& outputPath) {
    pid_t pid = ::fork();
    if (pid == 0) {
      std::string line = "exec " + inHost(i, command) + " < " + inputPath + " > " + outputPath + " 2>&1";
      ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid > 0) pids_.push_back(pid);
    return pid;
  }

  // Ends a process this lab started.
  void terminate(pid_t pid) {
    auto it = std::find(pids_.begin(), pids_.end(), pid);
    if (it == pids_.end()) return;
    pids_.erase(it);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }

  // Enters host i's network namespace with the calling thread (threads it starts later follow).
  bool enter(int i) const {
    int fd = ::open(("/run/netns/" + hosts_[i].ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return ok;
  }

  // Runs `command` in host i and returns its standard output.
  std::string output(int i, const std::string& command) {
    std::string result;
    if (FILE* pipe = ::popen(inHost(i, command).c_str(), "r")) {
      char buffer[512];
      while (std::fgets(buffer, sizeof buffer, pipe)) result += buffer;
      ::pclose(pipe);
    }
    return result;
  }

  static std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string inHost(int i, const std::string& command) const {
    return "ip netns exec " + hosts_[i].ns + " env DBUS_SYSTEM_BUS_ADDRESS=" + busAddress(i) +
           " " + command;
  }
  static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
  static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

  std::string root_;
  std::vector<Host> hosts_;
  std::vector<pid_t> pids_;
  pid_t avahiPids_[2] = {0, 0};
  bool ok_ = false;
};

}  // namespace lq::net::testing
