// L2CAP LE listening sockets. The Bluetooth socket headers stay in this file.

#include <bluetooth/bluetooth.h>
#include <bluetooth/l2cap.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/bluetooth/ChannelListener.h"

namespace lq::bluetooth {

namespace {

// LE credit-based channels have no default MTU below this.
constexpr std::size_t kMinimumLEMTU = 23;

std::size_t mtuOption(int fd, int option, std::size_t fallback) {
  std::uint16_t mtu = 0;
  socklen_t length = sizeof mtu;
  if (::getsockopt(fd, SOL_BLUETOOTH, option, &mtu, &length) == 0 && mtu >= kMinimumLEMTU) return mtu;
  l2cap_options options{};
  length = sizeof options;
  if (::getsockopt(fd, SOL_L2CAP, L2CAP_OPTIONS, &options, &length) == 0) {
    std::uint16_t value = option == BT_SNDMTU ? options.omtu : options.imtu;
    if (value >= kMinimumLEMTU) return value;
  }
  return fallback;
}

}  // namespace

std::optional<Error> L2CAPChannelListenerFactory::unavailable() const {
  int fd = ::socket(AF_BLUETOOTH, SOCK_SEQPACKET | SOCK_CLOEXEC, BTPROTO_L2CAP);
  if (fd < 0) return Error::posix(errno);
  ::close(fd);
  return std::nullopt;
}

Result<ChannelListenerFactory::Listening, Error> L2CAPChannelListenerFactory::listen(bool encryptionRequired) {
  int fd = ::socket(AF_BLUETOOTH, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, BTPROTO_L2CAP);
  if (fd < 0) return Error::posix(errno);
  auto fail = [fd](int error) {
    ::close(fd);
    return Error::posix(error);
  };
  sockaddr_l2 address;
  std::memset(&address, 0, sizeof address);  // BDADDR_ANY, PSM 0 (dynamic), CID 0
  address.l2_family = AF_BLUETOOTH;
  address.l2_bdaddr_type = BDADDR_LE_PUBLIC;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail(errno);
  bt_security security{};
  security.level = encryptionRequired ? BT_SECURITY_MEDIUM : BT_SECURITY_LOW;
  if (::setsockopt(fd, SOL_BLUETOOTH, BT_SECURITY, &security, sizeof security) != 0) return fail(errno);
  std::uint16_t receiveMTU = kReceiveMTU;
  if (::setsockopt(fd, SOL_BLUETOOTH, BT_RCVMTU, &receiveMTU, sizeof receiveMTU) != 0) {
    // Older kernels: the same through the L2CAP options.
    l2cap_options options{};
    socklen_t length = sizeof options;
    if (::getsockopt(fd, SOL_L2CAP, L2CAP_OPTIONS, &options, &length) != 0) return fail(errno);
    options.imtu = kReceiveMTU;
    if (::setsockopt(fd, SOL_L2CAP, L2CAP_OPTIONS, &options, sizeof options) != 0) return fail(errno);
  }
  if (::listen(fd, 4) != 0) return fail(errno);
  sockaddr_l2 bound;
  std::memset(&bound, 0, sizeof bound);
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return fail(errno);
  std::uint16_t psm = btohs(bound.l2_psm);
  if (psm < kFirstDynamicPSM || psm > kLastDynamicPSM) return fail(EADDRNOTAVAIL);
  return Listening{fd, psm};
}

std::shared_ptr<SeqPacketChannel> L2CAPChannelListenerFactory::channel(int acceptedFd, const Listening& listening) {
  std::size_t sendMTU = mtuOption(acceptedFd, BT_SNDMTU, kMinimumLEMTU);
  std::size_t receiveMTU = mtuOption(acceptedFd, BT_RCVMTU, kReceiveMTU);
  return SeqPacketChannel::make(acceptedFd, listening.psm, sendMTU, receiveMTU);
}

std::optional<int> L2CAPChannelListenerFactory::securityLevel(int fd) {
  bt_security security{};
  socklen_t length = sizeof security;
  if (::getsockopt(fd, SOL_BLUETOOTH, BT_SECURITY, &security, &length) != 0) return std::nullopt;
  return security.level;
}

}  // namespace lq::bluetooth
