#include "wireless/NetworkAuthenticatedOrderedByteStream.h"

namespace lq {

namespace {
constexpr std::string_view kAwdlInterfaceName = "awdl0";
}

std::shared_ptr<NetworkAuthenticatedOrderedByteStream> NetworkAuthenticatedOrderedByteStream::make(
    std::shared_ptr<net::Connection> connection, EndObserver onEnded) {
  auto stream =
      std::make_shared<NetworkAuthenticatedOrderedByteStream>(Private{}, std::move(connection), std::move(onEnded));
  std::weak_ptr<NetworkAuthenticatedOrderedByteStream> weak = stream;
  stream->connection_->setStateHandler([weak](const net::ConnectionState& state) {
    auto self = weak.lock();
    if (!self) return;
    if (state.kind == net::ConnectionState::Kind::failed) {
      self->recordTermination(state.error ? StreamError{*state.error}
                                          : StreamError{NetworkWirelessRuntimeError::failed});
    } else if (state.kind == net::ConnectionState::Kind::cancelled) {
      self->recordTermination(std::nullopt);
    }
  });
  return stream;
}

NetworkAuthenticatedOrderedByteStream::NetworkAuthenticatedOrderedByteStream(
    Private, std::shared_ptr<net::Connection> connection, EndObserver onEnded)
    : connection_(std::move(connection)), endObserver_(std::move(onEnded)) {}

bool NetworkAuthenticatedOrderedByteStream::usesAWDL(const std::optional<net::Path>& path) {
  if (!path || path->status != net::PathStatus::satisfied) return false;
  if (path->localEndpoint) {
    const std::optional<std::string>* named =
        std::visit([](const auto& endpoint) -> const std::optional<std::string>* { return &endpoint.interfaceName; },
                   *path->localEndpoint);
    if (*named) return **named == kAwdlInterfaceName;
  }
  return path->availableInterfaces.size() == 1 && path->availableInterfaces.front().name == kAwdlInterfaceName;
}

CurrentTransportKind NetworkAuthenticatedOrderedByteStream::currentTransportKind() const {
  if (isBluetoothTunnel()) return CurrentTransportKind::bluetooth;
  {
    std::lock_guard lock(terminationLock_);
    if (terminated_) return CurrentTransportKind::lan;
  }
  return usesAWDL(connection_->currentPath()) ? CurrentTransportKind::awdl : CurrentTransportKind::lan;
}

AuthenticatedOrderedByteStream::TerminationHandler NetworkAuthenticatedOrderedByteStream::onTermination() const {
  std::lock_guard lock(terminationLock_);
  return terminationHandler_;
}

void NetworkAuthenticatedOrderedByteStream::setOnTermination(TerminationHandler handler) {
  TerminationHandler callNow;
  std::optional<StreamError> error;
  {
    std::lock_guard lock(terminationLock_);
    terminationHandler_ = std::move(handler);
    if (terminated_ && !terminationDelivered_ && terminationHandler_) {
      terminationDelivered_ = true;
      callNow = terminationHandler_;
      error = terminationError_;
    }
  }
  if (callNow) callNow(error);
}

bool NetworkAuthenticatedOrderedByteStream::isTerminated() const {
  std::lock_guard lock(terminationLock_);
  return terminated_;
}

void NetworkAuthenticatedOrderedByteStream::send(Bytes bytes, SendCompletion completion) {
  connection_->send(std::move(bytes), [completion = std::move(completion)](std::optional<net::NetError> error) {
    if (!completion) return;
    if (error)
      completion(StreamError{*error});
    else
      completion(std::nullopt);
  });
}

void NetworkAuthenticatedOrderedByteStream::receive(std::ptrdiff_t minimumIncompleteLength,
                                                    std::ptrdiff_t maximumLength, ReceiveCompletion completion) {
  if (minimumIncompleteLength <= 0 || maximumLength < minimumIncompleteLength) {
    completion(StreamError{NetworkWirelessRuntimeError::failed});
    return;
  }
  std::optional<ReceiveDelivery> delivery;
  bool readDue;
  {
    std::unique_lock lock(terminationLock_);
    if (pendingReceive_) {
      lock.unlock();
      completion(StreamError{NetworkWirelessRuntimeError::failed});
      return;
    }
    pendingReceive_ = ReceiveRequest{minimumIncompleteLength, maximumLength, std::move(completion)};
    delivery = takeReadyReceiveLocked();
    readDue = claimNetworkReadLocked();
  }
  perform(std::move(delivery));
  if (readDue) startNetworkRead();
}

void NetworkAuthenticatedOrderedByteStream::cancel() {
  recordTermination(std::nullopt);
  connection_->cancel();
}

void NetworkAuthenticatedOrderedByteStream::startStandbyTerminationMonitoring() {
  bool readDue = false;
  {
    std::lock_guard lock(terminationLock_);
    standbyMonitoring_ = true;
    if (!terminated_ && !readInFlight_) {
      readInFlight_ = true;
      readDue = true;
    }
  }
  if (readDue) startNetworkRead();
}

void NetworkAuthenticatedOrderedByteStream::stopStandbyTerminationMonitoring() {
  std::lock_guard lock(terminationLock_);
  standbyMonitoring_ = false;
}

AuthenticatedOrderedByteStream::TerminationHandler NetworkAuthenticatedOrderedByteStream::endLocked(
    std::optional<StreamError> error, bool& endedNow) {
  if (terminated_) return nullptr;
  terminated_ = true;
  endedNow = true;
  if (!terminationError_) terminationError_ = std::move(error);
  if (terminationHandler_ && !terminationDelivered_) {
    terminationDelivered_ = true;
    return terminationHandler_;
  }
  return nullptr;
}

std::optional<NetworkAuthenticatedOrderedByteStream::ReceiveDelivery>
NetworkAuthenticatedOrderedByteStream::takeReadyReceiveLocked() {
  if (!pendingReceive_) return std::nullopt;
  auto minimum = static_cast<std::size_t>(pendingReceive_->minimumLength);
  if (bufferedReadData_.size() < minimum && !terminated_) return std::nullopt;
  ReceiveRequest request = std::move(*pendingReceive_);
  pendingReceive_.reset();
  if (!bufferedReadData_.empty()) {
    std::size_t take = std::min(bufferedReadData_.size(), static_cast<std::size_t>(request.maximumLength));
    Bytes bytes(bufferedReadData_.begin(), bufferedReadData_.begin() + static_cast<std::ptrdiff_t>(take));
    bufferedReadData_.erase(bufferedReadData_.begin(), bufferedReadData_.begin() + static_cast<std::ptrdiff_t>(take));
    return ReceiveDelivery{std::move(request.completion), std::move(bytes)};
  }
  // Only after the end: its error, or zero bytes for an orderly end.
  if (terminationError_) return ReceiveDelivery{std::move(request.completion), *terminationError_};
  return ReceiveDelivery{std::move(request.completion), Bytes{}};
}

bool NetworkAuthenticatedOrderedByteStream::claimNetworkReadLocked() {
  if (terminated_ || readInFlight_ || !(pendingReceive_ || standbyMonitoring_)) return false;
  readInFlight_ = true;
  return true;
}

void NetworkAuthenticatedOrderedByteStream::recordTermination(std::optional<StreamError> error) {
  TerminationHandler handler;
  std::optional<ReceiveDelivery> delivery;
  std::optional<StreamError> stored;
  bool endedNow = false;
  {
    std::lock_guard lock(terminationLock_);
    handler = endLocked(std::move(error), endedNow);
    delivery = takeReadyReceiveLocked();
    stored = terminationError_;
  }
  perform(std::move(delivery));
  if (handler) handler(stored);
  if (endedNow && endObserver_) endObserver_();
}

void NetworkAuthenticatedOrderedByteStream::startNetworkRead() {
  std::weak_ptr<NetworkAuthenticatedOrderedByteStream> weak = weak_from_this();
  connection_->receive(1, kNetworkReadLength, [weak](net::ReceiveResult result) {
    if (auto self = weak.lock()) self->networkReadCompleted(std::move(result));
  });
}

void NetworkAuthenticatedOrderedByteStream::networkReadCompleted(net::ReceiveResult result) {
  TerminationHandler handler;
  std::optional<StreamError> stepError;
  bool ended = false;
  bool endedNow = false;
  std::optional<ReceiveDelivery> delivery;
  bool readDue;
  {
    std::lock_guard lock(terminationLock_);
    readInFlight_ = false;
    if (terminated_) return;  // late data after the end is dropped
    bool overflowed = false;
    if (result.content && !result.content->empty()) {
      if (bufferedReadData_.size() + result.content->size() <= kMaximumBufferedBytes) {
        bufferedReadData_.insert(bufferedReadData_.end(), result.content->begin(), result.content->end());
      } else {
        stepError = NetworkWirelessRuntimeError::failed;
        handler = endLocked(stepError, endedNow);
        ended = overflowed = true;
      }
    }
    if (!overflowed) {
      if (result.error) {
        stepError = StreamError{*result.error};
        handler = endLocked(stepError, endedNow);
        ended = true;
      } else if (result.isComplete) {
        handler = endLocked(std::nullopt, endedNow);
        ended = true;
      } else if (!result.content || result.content->empty()) {
        stepError = NetworkWirelessRuntimeError::failed;
        handler = endLocked(stepError, endedNow);
        ended = true;
      }
    }
    delivery = takeReadyReceiveLocked();
    readDue = claimNetworkReadLocked();
  }
  if (ended) connection_->cancel();
  perform(std::move(delivery));
  if (handler) handler(stepError);
  if (endedNow && endObserver_) endObserver_();
  if (readDue) startNetworkRead();
}

void NetworkAuthenticatedOrderedByteStream::perform(std::optional<ReceiveDelivery> delivery) {
  if (delivery && delivery->completion) delivery->completion(std::move(delivery->result));
}

}  // namespace lq
