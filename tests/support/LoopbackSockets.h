#pragma once
// Plain sockets for tests and benchmarks that need a peer of their own on 127.0.0.1, and byte
// streams that are sent and checked as they go (a deterministic pattern, hashed on both ends)
// for transfers too long to keep.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/Bytes.h"
#include "platform/crypto/Sha256.h"

namespace lq::testing {

// A listening TCP socket on 127.0.0.1 at a port the kernel picks (written to `port`); -1 when
// none can be made.
inline int listenOnLoopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// A TCP connection to 127.0.0.1:`port`; -1 when it fails.
inline int connectToLoopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `total` bytes of a pattern seeded with `seed` in writes of `writeSize` bytes (one
// message each on a message socket), counting them in `sent`. The digest of what was sent, or
// nothing when a write failed.
inline std::optional<crypto::Sha256Digest> sendPattern(int fd, std::size_t total, std::uint64_t seed,
                                                       std::size_t writeSize, std::atomic<std::size_t>& sent) {
  crypto::Sha256Stream hash;
  Bytes chunk(writeSize);
  std::uint64_t state = seed;
  while (sent < total) {
    for (auto& b : chunk)
      b = static_cast<std::uint8_t>((state = state * 6364136223846793005u + 1442695040888963407u) >> 56);
    std::size_t n = std::min(chunk.size(), total - sent);
    for (std::size_t offset = 0; offset < n;) {
      ssize_t w = ::send(fd, chunk.data() + offset, n - offset, MSG_NOSIGNAL);
      if (w <= 0) return std::nullopt;
      offset += static_cast<std::size_t>(w);
    }
    hash.update(ByteView(chunk).first(n));
    sent += n;
  }
  return hash.finish();
}

// Receives `total` bytes, counting them in `received`, and pausing while `reading` is false.
// Their digest, or nothing when the stream ended or failed first.
inline std::optional<crypto::Sha256Digest> receiveCounting(int fd, std::size_t total, const std::atomic<bool>& reading,
                                                           std::atomic<std::size_t>& received) {
  crypto::Sha256Stream hash;
  Bytes buffer(70000);
  while (received < total) {
    if (!reading) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) return std::nullopt;
    hash.update(ByteView(buffer).first(static_cast<std::size_t>(n)));
    received += static_cast<std::size_t>(n);
  }
  return hash.finish();
}

}  // namespace lq::testing
