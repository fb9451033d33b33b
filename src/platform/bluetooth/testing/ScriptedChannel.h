#pragma once
// A channel whose streams the test scripts, for virtual-time tests: bytes from the App, the
// room the output stream has, ends and errors. Events are posted to the queue the channel was
// opened on. Records what was written and whether it was closed.
//
// Scripting and records are safe from any thread; the Channel operations run on the queue.

#include <mutex>
#include <optional>

#include "platform/bluetooth/Channel.h"

namespace lq::bluetooth::testing {

class ScriptedChannel final : public Channel, public std::enable_shared_from_this<ScriptedChannel> {
 public:
  explicit ScriptedChannel(std::uint16_t psm = 0x0080) : psm_(psm) {}

  std::uint16_t psm() const override { return psm_; }
  void open(std::shared_ptr<SerialQueue> queue, EventHandler handler) override;
  bool hasBytesAvailable() const override;
  bool hasSpaceAvailable() const override;
  Transfer read(std::span<std::uint8_t> buffer) override;
  Transfer write(ByteView bytes) override;
  void close() override;

  // Script.
  // Bytes from the App; announced with "bytes available".
  void receive(ByteView bytes);
  // How many more bytes the output stream takes (none: unlimited, the default). Announces
  // "space available" when it grows above 0.
  void setOutputRoom(std::optional<std::size_t> bytes);
  // The end or an error event of a stream.
  void end(Stream stream);
  void fail(Stream stream, Error error);
  // The next read or write fails with `error` (without an event).
  void failNextRead(Error error);
  void failNextWrite(Error error);

  // Records.
  bool isOpen() const;
  bool isClosed() const;
  Bytes written() const;
  std::size_t bufferedInput() const;

 private:
  void post(Event event);

  const std::uint16_t psm_;
  mutable std::mutex mutex_;
  std::shared_ptr<SerialQueue> queue_;
  EventHandler handler_;
  bool closed_ = false;
  Bytes input_;
  Bytes written_;
  std::optional<std::size_t> room_;
  std::optional<Error> readError_;
  std::optional<Error> writeError_;
};

}  // namespace lq::bluetooth::testing
