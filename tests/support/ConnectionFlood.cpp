#include "support/ConnectionFlood.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace lq::testing {
namespace {

std::vector<std::uint32_t> sourceAddresses(const std::vector<std::string>& sources) {
  std::vector<std::uint32_t> out;
  for (const auto& s : sources) {
    in_addr address{};
    if (::inet_pton(AF_INET, s.c_str(), &address) == 1) out.push_back(address.s_addr);
  }
  if (out.empty()) out.push_back(htonl(INADDR_LOOPBACK));
  return out;
}

// Closes every descriptor from 3 up except `keepA` and `keepB`.
void closeAllBut(int keepA, int keepB) {
  int low = std::min(keepA, keepB), high = std::max(keepA, keepB);
  if (low > 3) ::close_range(3, static_cast<unsigned>(low - 1), 0);
  if (high > low + 1) ::close_range(static_cast<unsigned>(low + 1), static_cast<unsigned>(high - 1), 0);
  ::close_range(static_cast<unsigned>(high + 1), ~0U, 0);
}

}  // namespace

std::vector<std::string> loopbackSources(const std::string& first, std::size_t count) {
  in_addr address{};
  if (::inet_pton(AF_INET, first.c_str(), &address) != 1) return {};
  std::vector<std::string> out;
  std::uint32_t host = ntohl(address.s_addr);
  for (std::size_t i = 0; i < count; ++i) {
    in_addr next{htonl(host + static_cast<std::uint32_t>(i))};
    char text[INET_ADDRSTRLEN]{};
    ::inet_ntop(AF_INET, &next, text, sizeof text);
    out.emplace_back(text);
  }
  return out;
}

std::size_t connectSilently(int* fds, std::size_t count, const std::uint32_t* sources, std::size_t sourceCount,
                            std::uint16_t port) {
  std::size_t connected = 0;
  for (std::size_t i = 0; i < count; ++i) {
    fds[i] = -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = sources[i % sourceCount];
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
      ::close(fd);
      continue;
    }
    fds[i] = fd;
    ++connected;
  }
  return connected;
}

std::size_t countClosedByPeer(const std::vector<int>& fds) {
  std::vector<pollfd> polls;
  for (int fd : fds)
    if (fd >= 0) polls.push_back({fd, POLLIN | POLLRDHUP, 0});
  if (polls.empty() || ::poll(polls.data(), polls.size(), 0) < 0) return 0;
  // Nothing is ever sent to a silent connection before it speaks: readable means closed.
  return static_cast<std::size_t>(std::count_if(polls.begin(), polls.end(), [](const pollfd& p) {
    return (p.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }));
}

SilentFlood::SilentFlood(std::uint16_t port, const std::vector<std::string>& sources, std::size_t count)
    : fds_(count, -1) {
  auto addresses = sourceAddresses(sources);
  connected_ = connectSilently(fds_.data(), count, addresses.data(), addresses.size(), port);
}

SilentFlood::~SilentFlood() { close(); }

void SilentFlood::close() {
  for (int& fd : fds_)
    if (fd >= 0) ::close(std::exchange(fd, -1));
}

ForkedSilentFlood::ForkedSilentFlood(std::uint16_t port, const std::vector<std::string>& sources, std::size_t count,
                                     bool startNow) {
  auto addresses = sourceAddresses(sources);
  std::vector<int> fds(count, -1);
  int report[2], release[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return;
  if (::pipe2(release, O_CLOEXEC) != 0) {
    ::close(report[0]);
    ::close(report[1]);
    return;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child of a threaded process: system calls only.
    closeAllBut(report[1], release[0]);
    char byte;
    if (!startNow && ::read(release[0], &byte, 1) != 1) ::_exit(0);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
      limit.rlim_cur = limit.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    long connected = static_cast<long>(connectSilently(fds.data(), count, addresses.data(), addresses.size(), port));
    ssize_t written = ::write(report[1], &connected, sizeof connected);
    (void)written;
    while (::read(release[0], &byte, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(release[0]);
  if (pid < 0) {
    ::close(report[0]);
    ::close(release[1]);
    return;
  }
  child_ = pid;
  report_ = report[0];
  release_ = release[1];
}

ForkedSilentFlood::~ForkedSilentFlood() {
  if (release_ >= 0) ::close(release_);
  if (report_ >= 0) ::close(report_);
  if (child_ > 0) {
    int status = 0;
    ::waitpid(child_, &status, 0);
  }
}

void ForkedSilentFlood::start() {
  char go = 'g';
  if (release_ >= 0) {
    ssize_t written = ::write(release_, &go, 1);
    (void)written;
  }
}

long ForkedSilentFlood::waitUntilConnected(std::chrono::milliseconds timeout) {
  if (report_ < 0) return -1;
  pollfd p{report_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return -1;
  long connected = -1;
  if (::read(report_, &connected, sizeof connected) != static_cast<ssize_t>(sizeof connected)) return -1;
  return connected;
}

std::size_t openDescriptorCount() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return 0;
  std::size_t count = 0;
  while (dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(dir);
  return count > 0 ? count - 1 : 0;  // not the directory's own descriptor
}

std::size_t residentBytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long size = 0, resident = 0;
  int read = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  if (read != 2) return 0;
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace lq::testing
