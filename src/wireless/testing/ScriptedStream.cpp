#include "wireless/testing/ScriptedStream.h"

namespace lq::testing {

CurrentTransportKind ScriptedStream::currentTransportKind() const {
  std::lock_guard lock(mutex_);
  return kind_;
}

AuthenticatedOrderedByteStream::TerminationHandler ScriptedStream::onTermination() const {
  std::lock_guard lock(mutex_);
  return handler_;
}

void ScriptedStream::setOnTermination(TerminationHandler handler) {
  TerminationHandler callNow;
  std::optional<StreamError> error;
  {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    if (terminated_ && !delivered_ && handler_) {
      delivered_ = true;
      callNow = handler_;
      error = terminationError_;
    }
  }
  if (callNow) callNow(error);
}

bool ScriptedStream::isTerminated() const {
  std::lock_guard lock(mutex_);
  return terminated_;
}

void ScriptedStream::send(Bytes bytes, SendCompletion completion) {
  std::optional<StreamError> error;
  {
    std::lock_guard lock(mutex_);
    sent_.push_back(std::move(bytes));
    error = sendError_;
    if (holdSends_) {
      heldSends_.emplace_back(std::move(completion), error);
      return;
    }
  }
  if (completion) completion(error);
}

void ScriptedStream::receive(std::ptrdiff_t minimum, std::ptrdiff_t maximum, ReceiveCompletion completion) {
  std::optional<StreamReceiveResult> now;
  {
    std::lock_guard lock(mutex_);
    ++receives_;
    if (minimum <= 0 || maximum < minimum || pending_) {
      now = StreamError{NetworkWirelessRuntimeError::failed};
    } else if (terminated_) {
      now = terminationError_ ? StreamReceiveResult{*terminationError_} : StreamReceiveResult{Bytes{}};
    } else {
      pending_ = std::move(completion);
      return;
    }
  }
  completion(std::move(*now));
}

void ScriptedStream::cancel() {
  {
    std::lock_guard lock(mutex_);
    ++cancels_;
  }
  terminate(std::nullopt);
}

void ScriptedStream::startStandbyTerminationMonitoring() {
  std::lock_guard lock(mutex_);
  standby_ = true;
}

void ScriptedStream::stopStandbyTerminationMonitoring() {
  std::lock_guard lock(mutex_);
  standby_ = false;
}

bool ScriptedStream::deliver(Bytes bytes) {
  std::optional<ReceiveCompletion> completion;
  {
    std::lock_guard lock(mutex_);
    if (!pending_) return false;
    completion = std::move(pending_);
    pending_.reset();
  }
  (*completion)(std::move(bytes));
  return true;
}

bool ScriptedStream::deliverError(StreamError error) {
  std::optional<ReceiveCompletion> completion;
  {
    std::lock_guard lock(mutex_);
    if (!pending_) return false;
    completion = std::move(pending_);
    pending_.reset();
  }
  (*completion)(std::move(error));
  return true;
}

void ScriptedStream::terminate(std::optional<StreamError> error) {
  std::optional<ReceiveCompletion> completion;
  TerminationHandler handler;
  std::optional<StreamError> stored;
  {
    std::lock_guard lock(mutex_);
    if (terminated_) return;
    terminated_ = true;
    terminationError_ = error;
    stored = error;
    if (pending_) {
      completion = std::move(pending_);
      pending_.reset();
    }
    if (handler_ && !delivered_) {
      delivered_ = true;
      handler = handler_;
    }
  }
  if (completion) (*completion)(stored ? StreamReceiveResult{*stored} : StreamReceiveResult{Bytes{}});
  if (handler) handler(stored);
}

void ScriptedStream::setTransportKind(CurrentTransportKind kind) {
  std::lock_guard lock(mutex_);
  kind_ = kind;
}

void ScriptedStream::setSendError(std::optional<StreamError> error) {
  std::lock_guard lock(mutex_);
  sendError_ = std::move(error);
}

void ScriptedStream::holdSends(bool hold) {
  std::lock_guard lock(mutex_);
  holdSends_ = hold;
}

void ScriptedStream::releaseSends(std::size_t count) {
  std::deque<std::pair<SendCompletion, std::optional<StreamError>>> released;
  {
    std::lock_guard lock(mutex_);
    std::size_t n = count == 0 ? heldSends_.size() : std::min(count, heldSends_.size());
    for (std::size_t i = 0; i < n; ++i) {
      released.push_back(std::move(heldSends_.front()));
      heldSends_.pop_front();
    }
  }
  for (auto& [completion, error] : released)
    if (completion) completion(error);
}

std::vector<Bytes> ScriptedStream::sentBlocks() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

bool ScriptedStream::hasPendingReceive() const {
  std::lock_guard lock(mutex_);
  return pending_.has_value();
}

std::size_t ScriptedStream::receiveCount() const {
  std::lock_guard lock(mutex_);
  return receives_;
}

int ScriptedStream::cancelCount() const {
  std::lock_guard lock(mutex_);
  return cancels_;
}

std::size_t ScriptedStream::heldSendCount() const {
  std::lock_guard lock(mutex_);
  return heldSends_.size();
}

bool ScriptedStream::isStandbyMonitoring() const {
  std::lock_guard lock(mutex_);
  return standby_;
}

}  // namespace lq::testing
