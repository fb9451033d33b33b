#pragma once
// An authenticated stream whose received bytes, ends and send results the test scripts.
// Completions and the termination handler run inline on the thread that scripts them (the real
// stream's run on the caller's thread or the connection's queue). Records what the code under
// test asked of it.

#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "wireless/AuthenticatedOrderedByteStream.h"

namespace lq::testing {

class ScriptedStream final : public AuthenticatedOrderedByteStream, public StandbyStreamTerminationMonitoring {
 public:
  explicit ScriptedStream(CurrentTransportKind kind = CurrentTransportKind::lan) : kind_(kind) {}

  // AuthenticatedOrderedByteStream
  CurrentTransportKind currentTransportKind() const override;
  TerminationHandler onTermination() const override;
  void setOnTermination(TerminationHandler handler) override;
  bool isTerminated() const override;
  void send(Bytes bytes, SendCompletion completion) override;
  // One receive may be pending; a second one fails at once with `failed`, like the real stream.
  void receive(std::ptrdiff_t minimumIncompleteLength, std::ptrdiff_t maximumLength,
               ReceiveCompletion completion) override;
  // Ends the stream without error.
  void cancel() override;

  // StandbyStreamTerminationMonitoring
  void startStandbyTerminationMonitoring() override;
  void stopStandbyTerminationMonitoring() override;

  // Script. Each completes the pending receive; false when none is pending.
  bool deliver(Bytes bytes);
  bool deliverError(StreamError error);
  // Ends the stream (once): a pending receive gets zero bytes (or the error), then the handler.
  void terminate(std::optional<StreamError> error);
  void setTransportKind(CurrentTransportKind kind);
  // Later sends complete with this error (none: success).
  void setSendError(std::optional<StreamError> error);
  // While held, send completions wait for releaseSends(count) (all when count is 0).
  void holdSends(bool hold);
  void releaseSends(std::size_t count = 0);

  // Records.
  std::vector<Bytes> sentBlocks() const;
  bool hasPendingReceive() const;
  std::size_t receiveCount() const;
  int cancelCount() const;
  std::size_t heldSendCount() const;
  bool isStandbyMonitoring() const;

 private:
  mutable std::mutex mutex_;
  CurrentTransportKind kind_;
  TerminationHandler handler_;
  bool terminated_ = false;
  bool delivered_ = false;
  std::optional<StreamError> terminationError_;
  std::optional<ReceiveCompletion> pending_;
  std::size_t receives_ = 0;
  std::vector<Bytes> sent_;
  std::optional<StreamError> sendError_;
  bool holdSends_ = false;
  std::deque<std::pair<SendCompletion, std::optional<StreamError>>> heldSends_;
  int cancels_ = 0;
  bool standby_ = false;
};

}  // namespace lq::testing
