#pragma once
// AF_UNIX SOCK_SEQPACKET stand-ins for L2CAP channels (message boundaries are kept, as an
// L2CAP LE channel keeps its SDUs): a connected pair whose one end is the helper's channel and
// the other the App's descriptor, and listeners that the BlueZ backend can take in place of
// L2CAP ones.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "platform/bluetooth/ChannelListener.h"
#include "platform/bluetooth/SeqPacketChannel.h"

namespace lq::bluetooth::testing {

struct ChannelPairOptions {
  std::uint16_t psm = 0x0080;
  // The helper's MTUs; the App must send SDUs of at most `receiveMTU` bytes.
  std::size_t sendMTU = 1024;
  std::size_t receiveMTU = 16384;
  // SO_SNDBUF of both ends (0 leaves the default); small values force back-pressure.
  int sendBufferBytes = 0;
};

struct ChannelPair {
  std::shared_ptr<SeqPacketChannel> channel;  // the helper's end
  int appFd = -1;                             // the App's end, owned by the caller
};

Result<ChannelPair, Error> makeChannelPair(const ChannelPairOptions& options = {});

// Listening AF_UNIX SOCK_SEQPACKET sockets on abstract names private to this process, with
// PSMs counted up from 0x80. connect() plays the App opening a channel.
class UnixChannelListenerFactory final : public ChannelListenerFactory {
 public:
  explicit UnixChannelListenerFactory(ChannelPairOptions channelOptions = {}) : options_(channelOptions) {}

  std::optional<Error> unavailable() const override;
  Result<Listening, Error> listen(bool encryptionRequired) override;
  std::shared_ptr<SeqPacketChannel> channel(int acceptedFd, const Listening& listening) override;

  // Makes unavailable() report `error` (EAFNOSUPPORT: a kernel without Bluetooth).
  void setUnavailable(std::optional<Error> error);
  // The App's end of a new channel on `psm`; -1 when nothing listens there.
  int connect(std::uint16_t psm) const;
  // Whether the last listen() asked for encryption.
  bool lastListenRequiredEncryption() const { return lastEncryption_.load(); }

 private:
  std::string nameFor(std::uint16_t psm) const;

  const ChannelPairOptions options_;
  mutable std::mutex mutex_;
  std::optional<Error> unavailable_;
  std::uint16_t nextPSM_ = 0x0080;
  std::uint64_t instance_ = 0;
  std::atomic<bool> lastEncryption_{false};
};

}  // namespace lq::bluetooth::testing
