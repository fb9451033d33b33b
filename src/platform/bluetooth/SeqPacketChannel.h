#pragma once
// A channel over a connected SOCK_SEQPACKET socket: an L2CAP LE credit-based channel, or one
// end of an AF_UNIX socket pair standing in for it. The socket is non-blocking and watched on
// the queue the channel is opened on.
//
// - Writes are cut into SDUs of at most the send MTU: an L2CAP LE write larger than that fails
//   with EMSGSIZE. A write takes whole SDUs until the socket would block.
// - Reads receive one SDU at a time into a buffer of the receive MTU, which the reader then
//   empties: a shorter read would lose the rest of the SDU. An SDU that does not fit (the
//   kernel reports it truncated) fails the input stream with EMSGSIZE rather than dropping
//   bytes silently.
// - A read of nothing from a socket whose peer has gone is the end of the input stream; a
//   wait for space that finds the peer gone is the end of the output stream.

#include <cstddef>
#include <memory>
#include <mutex>

#include "platform/bluetooth/Channel.h"

namespace lq::bluetooth {

class SeqPacketChannel final : public Channel, public std::enable_shared_from_this<SeqPacketChannel> {
 public:
  // Takes `fd` (a connected SOCK_SEQPACKET socket). REQUIRES: both MTUs > 0.
  static std::shared_ptr<SeqPacketChannel> make(int fd, std::uint16_t psm, std::size_t sendMTU, std::size_t receiveMTU);
  ~SeqPacketChannel() override;

  std::size_t sendMTU() const { return sendMTU_; }
  std::size_t receiveMTU() const { return receiveMTU_; }

  std::uint16_t psm() const override { return psm_; }
  void open(std::shared_ptr<SerialQueue> queue, EventHandler handler) override;
  bool hasBytesAvailable() const override;
  bool hasSpaceAvailable() const override;
  Transfer read(std::span<std::uint8_t> buffer) override;
  Transfer write(ByteView bytes) override;
  void close() override;

  struct Watch;

 private:
  struct Private {};

 public:
  SeqPacketChannel(Private, int fd, std::uint16_t psm, std::size_t sendMTU, std::size_t receiveMTU);

 private:
  void openOnQueue();
  void closeOnQueue();
  void armRead();
  void receiveOne();
  void armWrite();
  void emit(Stream stream, EventKind kind, std::optional<Error> error = std::nullopt);
  // Whether poll reports any of `mask` (POLLHUP, POLLRDHUP, POLLERR) now.
  bool hangsUp(short mask) const;
  int descriptor() const;

  const std::uint16_t psm_;
  const std::size_t sendMTU_;
  const std::size_t receiveMTU_;

  // Guarded by mutex_ until open (close may come from any thread before it).
  mutable std::mutex mutex_;
  int fd_;
  bool opened_ = false;
  bool closed_ = false;
  std::shared_ptr<SerialQueue> queue_;

  // Confined to the queue after open.
  EventHandler handler_;
  std::unique_ptr<Watch> watch_;
  Bytes buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool readArmed_ = false;
  bool writeArmed_ = false;
  bool inputEnded_ = false;
  std::optional<Error> inputError_;
  bool spaceAvailable_ = true;
  bool outputEnded_ = false;
  std::optional<Error> outputError_;
};

}  // namespace lq::bluetooth
