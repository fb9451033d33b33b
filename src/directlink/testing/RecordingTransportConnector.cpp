#include "directlink/testing/RecordingTransportConnector.h"

namespace lq::testing {

RecordingTransportConnector::RecordingTransportConnector(HelperTransportConnectorCallbacks callbacks,
                                                         std::shared_ptr<SerialQueue> queue)
    : callbacks_(std::move(callbacks)), queue_(std::move(queue)) {}

void RecordingTransportConnector::start() {
  std::lock_guard lock(mutex_);
  calls_.push_back({Call::Kind::start, std::nullopt});
  running_ = true;
}

void RecordingTransportConnector::stop(Completion completion) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back({Call::Kind::stop, std::nullopt});
    running_ = false;
  }
  finish(std::move(completion));
}

void RecordingTransportConnector::selectDeviceIdentity(std::optional<Bytes> identity, Completion completion) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back({Call::Kind::selectDeviceIdentity, identity});
    selected_ = std::move(identity);
  }
  finish(std::move(completion));
}

void RecordingTransportConnector::finish(Completion completion) {
  if (!completion) completion = [] {};
  {
    std::lock_guard lock(mutex_);
    if (hold_) {
      held_.push_back(std::move(completion));
      return;
    }
  }
  if (queue_)
    queue_->async(std::move(completion));
  else
    completion();
}

void RecordingTransportConnector::setHoldsCompletions(bool hold) {
  std::lock_guard lock(mutex_);
  hold_ = hold;
}

std::size_t RecordingTransportConnector::completePending() {
  std::vector<Completion> held;
  {
    std::lock_guard lock(mutex_);
    held.swap(held_);
  }
  for (auto& completion : held) {
    if (queue_)
      queue_->async(std::move(completion));
    else
      completion();
  }
  return held.size();
}

std::vector<RecordingTransportConnector::Call> RecordingTransportConnector::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool RecordingTransportConnector::isRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::optional<Bytes> RecordingTransportConnector::selectedIdentity() const {
  std::lock_guard lock(mutex_);
  return selected_;
}

std::size_t RecordingTransportConnector::pendingCompletionCount() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

void RecordingTransportConnector::onQueue(const std::function<void()>& work) {
  if (queue_)
    queue_->sync(work);
  else
    work();
}

void RecordingTransportConnector::prepareForCableOwnership() {
  onQueue([&] {
    if (callbacks_.prepareForCableOwnership) callbacks_.prepareForCableOwnership();
  });
}

void RecordingTransportConnector::verifiedCableDidConnect(const Uuid& routeID) {
  onQueue([&] {
    if (callbacks_.verifiedCableDidConnect) callbacks_.verifiedCableDidConnect(routeID);
  });
}

void RecordingTransportConnector::verifiedCableDidDisconnect(const Uuid& routeID) {
  onQueue([&] {
    if (callbacks_.verifiedCableDidDisconnect) callbacks_.verifiedCableDidDisconnect(routeID);
  });
}

bool RecordingTransportConnector::authenticatedCableDidConnect(const Uuid& routeID, const Bytes& deviceIdentityID,
                                                               const std::string& displayName) {
  bool accepted = false;
  onQueue([&] {
    if (callbacks_.authenticatedCableDidConnect)
      accepted = callbacks_.authenticatedCableDidConnect(routeID, deviceIdentityID, displayName);
  });
  return accepted;
}

void RecordingTransportConnector::authenticatedCableDidDisconnect(const Uuid& routeID, const Bytes& deviceIdentityID) {
  onQueue([&] {
    if (callbacks_.authenticatedCableDidDisconnect)
      callbacks_.authenticatedCableDidDisconnect(routeID, deviceIdentityID);
  });
}

std::uint64_t RecordingTransportConnector::supportedCapabilities() {
  std::uint64_t capabilities = 0;
  onQueue([&] {
    if (callbacks_.supportedCapabilitiesProvider) capabilities = callbacks_.supportedCapabilitiesProvider();
  });
  return capabilities;
}

}  // namespace lq::testing
