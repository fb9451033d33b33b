#pragma once
// Where published channels come from: a listening SOCK_SEQPACKET socket per channel. The real
// one is an L2CAP LE listener; the BlueZ backend takes it as a factory so that tests of the
// backend can put AF_UNIX listeners in its place.

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/Result.h"
#include "platform/bluetooth/BluetoothError.h"
#include "platform/bluetooth/SeqPacketChannel.h"

namespace lq::bluetooth {

class ChannelListenerFactory {
 public:
  // A non-blocking listening socket (owned by the caller) and the PSM it listens on.
  struct Listening {
    int fd = -1;
    std::uint16_t psm = 0;
  };

  virtual ~ChannelListenerFactory() = default;
  // Why no channel can be listened for at all (posix(EAFNOSUPPORT) in a kernel without
  // Bluetooth); nothing when listeners can be made. Any thread.
  virtual std::optional<Error> unavailable() const = 0;
  virtual Result<Listening, Error> listen(bool encryptionRequired) = 0;
  // Wraps a socket that `listening` accepted (non-blocking), with its MTUs.
  virtual std::shared_ptr<SeqPacketChannel> channel(int acceptedFd, const Listening& listening) = 0;
};

// L2CAP LE listeners: SOCK_SEQPACKET on BDADDR_ANY with the LE public address type and PSM 0,
// so the kernel assigns a dynamic LE PSM (0x0080–0x00FF), read back with getsockname. Without
// required encryption the security level is low (the kernel's default, medium, would demand an
// encrypted link); the receive MTU is kReceiveMTU, so one SDU fits one relay chunk.
class L2CAPChannelListenerFactory final : public ChannelListenerFactory {
 public:
  static constexpr std::uint16_t kReceiveMTU = 16384;
  static constexpr std::uint16_t kFirstDynamicPSM = 0x0080;
  static constexpr std::uint16_t kLastDynamicPSM = 0x00ff;

  std::optional<Error> unavailable() const override;
  Result<Listening, Error> listen(bool encryptionRequired) override;
  std::shared_ptr<SeqPacketChannel> channel(int acceptedFd, const Listening& listening) override;

  // The BT_SECURITY level of an L2CAP socket (1 low, 2 medium, ...), for tests.
  static std::optional<int> securityLevel(int fd);
};

}  // namespace lq::bluetooth
