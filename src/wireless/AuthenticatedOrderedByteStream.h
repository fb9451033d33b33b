#pragma once
// What the rest of the system sees of an authenticated wireless connection: an ordered byte
// stream with a one-shot termination report. Streams are told apart by identity (compare the
// pointers), never by content.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/Bytes.h"
#include "wireless/CurrentTransportKind.h"
#include "wireless/NetworkWirelessRuntimeError.h"

namespace lq {

// The bytes received (none at all: the orderly end of the stream), or why receiving failed.
using StreamReceiveResult = std::variant<Bytes, StreamError>;

// Implementations are reference types, owned by std::shared_ptr. Every operation is safe from
// any thread; completions and the termination handler run on the caller's thread or on the
// queue of the underlying connection, never under a lock of the stream.
class AuthenticatedOrderedByteStream {
 public:
  using TerminationHandler = std::function<void(std::optional<StreamError>)>;
  using SendCompletion = std::function<void(std::optional<StreamError>)>;
  using ReceiveCompletion = std::function<void(StreamReceiveResult)>;

  virtual ~AuthenticatedOrderedByteStream() = default;

  // The link the stream runs over now.
  virtual CurrentTransportKind currentTransportKind() const = 0;
  // Called exactly once over the stream's life, when it ends (no error for an orderly end);
  // set after the end, the handler is called at once.
  virtual TerminationHandler onTermination() const = 0;
  virtual void setOnTermination(TerminationHandler handler) = 0;
  virtual bool isTerminated() const = 0;
  // Writes one block; the completion gets the write error, or none.
  virtual void send(Bytes bytes, SendCompletion completion) = 0;
  // Asks for between minimum and maximum bytes; the completion gets the bytes or an error.
  virtual void receive(std::ptrdiff_t minimumIncompleteLength, std::ptrdiff_t maximumLength,
                       ReceiveCompletion completion) = 0;
  // Ends the stream from this side.
  virtual void cancel() = 0;
};

// Lets an idle stream notice that its peer went away while nobody reads.
class StandbyStreamTerminationMonitoring {
 public:
  virtual ~StandbyStreamTerminationMonitoring() = default;
  virtual void startStandbyTerminationMonitoring() = 0;
  virtual void stopStandbyTerminationMonitoring() = 0;
};

// What the runtime hands on for each authenticated App.
struct AuthenticatedWirelessConnection {
  // The canonical fingerprint of the App's certificate (its trust record's peerID), 32 bytes.
  Bytes peerID;
  std::shared_ptr<AuthenticatedOrderedByteStream> stream;
  // As announced in the App's hello; none when it sent none, and after a handover.
  std::optional<std::string> peerDisplayName;
};

}  // namespace lq
