#pragma once
// One opened L2CAP channel as a pair of streams: bytes from the App (input) and to the App
// (output). The channel carries SDUs, but their boundaries mean nothing to its users: the
// streams are plain byte streams.
//
// Contract of every implementation:
// - Before open() the channel only holds its socket; close() and the destructor may run on
//   any thread then.
// - open() binds both streams to a queue; from then on every operation runs on that queue and
//   every event is delivered there, one at a time, until close(). Events are edge-like, as a
//   stream delegate's: "bytes available" after new bytes arrived, "space available" after a
//   write could not take everything, an error, or the end of a stream. The state behind them
//   can be asked at any time (hasBytesAvailable, hasSpaceAvailable).
// - close() closes both streams (the App sees the channel end); no event follows it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "platform/Bytes.h"
#include "platform/SerialQueue.h"
#include "platform/bluetooth/BluetoothError.h"

namespace lq::bluetooth {

class Channel {
 public:
  enum class Stream { input, output };
  enum class EventKind { hasBytesAvailable, hasSpaceAvailable, errorOccurred, endEncountered };
  struct Event {
    Stream stream;
    EventKind kind;
    std::optional<Error> error;  // for errorOccurred
  };
  using EventHandler = std::function<void(const Event&)>;

  // What a read or write did: `count` bytes moved, or the stream failed with `error` (the
  // negative result of a stream operation).
  struct Transfer {
    std::size_t count = 0;
    std::optional<Error> error;
  };

  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  virtual ~Channel() = default;

  // The PSM the channel was opened on.
  virtual std::uint16_t psm() const = 0;
  // Opens both streams on `queue`. Only the first call counts.
  virtual void open(std::shared_ptr<SerialQueue> queue, EventHandler handler) = 0;

  // Queue-confined after open().
  virtual bool hasBytesAvailable() const = 0;
  virtual bool hasSpaceAvailable() const = 0;
  // Up to buffer.size() bytes; count 0 when none are available.
  virtual Transfer read(std::span<std::uint8_t> buffer) = 0;
  // As many of `bytes` as the channel takes now (possibly 0: wait for "space available").
  virtual Transfer write(ByteView bytes) = 0;
  virtual void close() = 0;
};

}  // namespace lq::bluetooth
