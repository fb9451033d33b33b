#pragma once
// A LAN host flooding the helper's listeners, for integration tests and benchmarks: plain TCP
// connections to a loopback port, each from a chosen source address of 127.0.0.0/8, that
// never send a byte. The source address stands for the flooding host: the App under test
// connects from 127.0.0.1, the flood from other loopback addresses.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lq::testing {

// "127.0.0.<n>"-style source addresses, `count` of them, counting up from `first`.
std::vector<std::string> loopbackSources(const std::string& first, std::size_t count);

// Connects `count` sockets to 127.0.0.1:`port`, round robin over `sources`, storing each
// descriptor in `fds` (-1 where a connect failed), and answers how many connected. Only
// system calls and no allocation: a forked child of a threaded test process may run it.
std::size_t connectSilently(int* fds, std::size_t count, const std::uint32_t* sourcesNetworkOrder,
                            std::size_t sourceCount, std::uint16_t port);

// How many of `fds` the far end has closed (end of stream or reset), without reading data.
std::size_t countClosedByPeer(const std::vector<int>& fds);

// Silent connections held by this process until it lets go of them.
class SilentFlood {
 public:
  SilentFlood(std::uint16_t port, const std::vector<std::string>& sources, std::size_t count);
  ~SilentFlood();
  SilentFlood(const SilentFlood&) = delete;
  SilentFlood& operator=(const SilentFlood&) = delete;

  std::size_t connectedCount() const { return connected_; }
  std::size_t closedByPeerCount() const { return countClosedByPeer(fds_); }
  void close();

 private:
  std::vector<int> fds_;
  std::size_t connected_ = 0;
};

// The same held by a forked child whose soft open-file limit is raised to its hard limit, so
// the process under test can run with a low limit of its own. The child holds its
// connections until this object is destroyed. Made with `startNow` false, the child connects
// only once start() is called (the test can use up its own descriptors in between).
class ForkedSilentFlood {
 public:
  ForkedSilentFlood(std::uint16_t port, const std::vector<std::string>& sources, std::size_t count,
                    bool startNow = true);
  void start();
  ~ForkedSilentFlood();
  ForkedSilentFlood(const ForkedSilentFlood&) = delete;
  ForkedSilentFlood& operator=(const ForkedSilentFlood&) = delete;

  // How many connected, once the child has tried them all; -1 when it did not report in time.
  long waitUntilConnected(std::chrono::milliseconds timeout);

 private:
  pid_t child_ = -1;
  int report_ = -1;   // the child writes how many connected
  int release_ = -1;  // closing it lets the child close everything and exit
};

// Address-space figures of this process, from /proc.
std::size_t openDescriptorCount();
std::size_t residentBytes();

}  // namespace lq::testing
