#pragma once
// Whole pairing messages over a ceremony's authenticated byte stream: one frame per send,
// one message per receive, bytes buffered between reads.
//
// Confined to one serial queue (the session's): send() and receive() are called there, and
// every completion runs there, posted, never inside the stream's own callback. At most one
// receive is outstanding. The channel never closes the stream; its owner does.

#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "platform/Result.h"
#include "pairing/PairingWireMessage.h"
#include "platform/Bytes.h"
#include "platform/SerialQueue.h"
#include "wireless/AuthenticatedOrderedByteStream.h"

namespace lq {

enum class PairingTransactionFailure {
  connectionLost,  // the stream ended cleanly before a whole message arrived
};

// Why a send or a receive of the channel failed: the codec's verdict, a clean end of the
// stream, or the stream's own error, unchanged.
using PairingChannelError = std::variant<PairingWireCodecError, PairingTransactionFailure, StreamError>;

// "malformed", "oversized", "connectionLost" or the stream error's description.
std::string describe(const PairingChannelError& error);

class PairingWireChannel : public std::enable_shared_from_this<PairingWireChannel> {
 public:
  using SendCompletion = std::function<void(std::optional<PairingChannelError>)>;
  using Receiver = std::function<void(Result<PairingWireMessage, PairingChannelError>)>;

  static std::shared_ptr<PairingWireChannel> make(std::shared_ptr<AuthenticatedOrderedByteStream> stream,
                                                  std::shared_ptr<SerialQueue> callbackQueue);
  PairingWireChannel(const PairingWireChannel&) = delete;
  PairingWireChannel& operator=(const PairingWireChannel&) = delete;

  // Encodes `message` and writes it as one block. The completion runs once on the callback
  // queue: with the codec's error (nothing is written), the stream's send error, or nothing.
  void send(const PairingWireMessage& message, SendCompletion completion);

  // Installs the one receiver of the next message (or of the failure that prevents it); it
  // runs on the callback queue and may install the next receiver. While one is pending, the
  // new receiver fails at once with `malformed` and the pending one stays.
  void receive(Receiver receiver);

  const std::shared_ptr<AuthenticatedOrderedByteStream>& stream() const { return stream_; }

 private:
  struct Private {};

 public:
  PairingWireChannel(Private, std::shared_ptr<AuthenticatedOrderedByteStream> stream,
                     std::shared_ptr<SerialQueue> callbackQueue);

 private:
  // Hands the pending receiver a message cut from the buffer, or reads more.
  void drainOrRead();
  void received(StreamReceiveResult result);
  void deliver(Result<PairingWireMessage, PairingChannelError> result);

  const std::shared_ptr<AuthenticatedOrderedByteStream> stream_;
  const std::shared_ptr<SerialQueue> callbackQueue_;
  Bytes buffer_;
  Receiver pending_;
};

}  // namespace lq
