#include "platform/bluetooth/testing/ChannelPair.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace lq::bluetooth::testing {

namespace {

std::atomic<std::uint64_t> gInstances{1};

void setSendBuffer(int fd, int bytes) {
  if (bytes > 0) ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

socklen_t abstractAddress(const std::string& name, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), std::min(name.size(), sizeof address.sun_path - 2));
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

}  // namespace

Result<ChannelPair, Error> makeChannelPair(const ChannelPairOptions& options) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return Error::posix(errno);
  setSendBuffer(fds[0], options.sendBufferBytes);
  setSendBuffer(fds[1], options.sendBufferBytes);
  return ChannelPair{SeqPacketChannel::make(fds[0], options.psm, options.sendMTU, options.receiveMTU), fds[1]};
}

std::optional<Error> UnixChannelListenerFactory::unavailable() const {
  std::lock_guard lock(mutex_);
  return unavailable_;
}

void UnixChannelListenerFactory::setUnavailable(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  unavailable_ = std::move(error);
}

std::string UnixChannelListenerFactory::nameFor(std::uint16_t psm) const {
  return "lq-ble-" + std::to_string(::getpid()) + "-" + std::to_string(instance_) + "-" + std::to_string(psm);
}

Result<ChannelListenerFactory::Listening, Error> UnixChannelListenerFactory::listen(bool encryptionRequired) {
  lastEncryption_ = encryptionRequired;
  std::uint16_t psm;
  std::string name;
  {
    std::lock_guard lock(mutex_);
    if (instance_ == 0) instance_ = gInstances++;
    psm = nextPSM_;
    nextPSM_ = nextPSM_ == 0x00ff ? 0x0080 : nextPSM_ + 1;
    name = nameFor(psm);
  }
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Error::posix(errno);
  sockaddr_un address;
  socklen_t length = abstractAddress(name, address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0) {
    int error = errno;
    ::close(fd);
    return Error::posix(error);
  }
  setSendBuffer(fd, options_.sendBufferBytes);
  return Listening{fd, psm};
}

std::shared_ptr<SeqPacketChannel> UnixChannelListenerFactory::channel(int acceptedFd, const Listening& listening) {
  setSendBuffer(acceptedFd, options_.sendBufferBytes);
  return SeqPacketChannel::make(acceptedFd, listening.psm, options_.sendMTU, options_.receiveMTU);
}

int UnixChannelListenerFactory::connect(std::uint16_t psm) const {
  std::string name;
  {
    std::lock_guard lock(mutex_);
    name = nameFor(psm);
  }
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address;
  socklen_t length = abstractAddress(name, address);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return -1;
  }
  setSendBuffer(fd, options_.sendBufferBytes);
  return fd;
}

}  // namespace lq::bluetooth::testing
