#include "platform/bluetooth/testing/FakePeripheralManager.h"

#include <algorithm>

namespace lq::bluetooth::testing {

FakePeripheralManager::FakePeripheralManager(std::weak_ptr<PeripheralManagerDelegate> delegate,
                                             std::shared_ptr<SerialQueue> delivery, FakePeripheralOptions options)
    : delivery_(std::move(delivery)), options_(options), delegate_(std::move(delegate)), nextPSM_(options.firstPSM) {}

void FakePeripheralManager::deliver(Event event) {
  delivery_->async([weak = weak_from_this(), event = std::move(event)] {
    auto self = weak.lock();
    if (!self) return;
    std::shared_ptr<PeripheralManagerDelegate> delegate;
    {
      std::lock_guard lock(self->mutex_);
      delegate = self->delegate_.lock();
    }
    if (delegate) event(*self, *delegate);
  });
}

void FakePeripheralManager::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

ManagerState FakePeripheralManager::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void FakePeripheralManager::setDelegate(std::weak_ptr<PeripheralManagerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void FakePeripheralManager::add(Service service) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("add");
    services_.push_back(service);
  }
  if (options_.autoComplete) completeAdd();
}

void FakePeripheralManager::removeAllServices() { record("removeAllServices"); }

void FakePeripheralManager::publishL2CAPChannel(bool encryptionRequired) {
  std::uint16_t psm;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("publish");
    publishRequests_.push_back(encryptionRequired);
    psm = nextPSM_++;
    if (options_.autoComplete) published_.push_back(psm);
  }
  if (options_.autoComplete) completePublish(psm);
}

void FakePeripheralManager::unpublishL2CAPChannel(std::uint16_t psm) {
  std::lock_guard lock(mutex_);
  calls_.push_back("unpublish " + std::to_string(psm));
  unpublished_.push_back(psm);
  std::erase(published_, psm);
}

void FakePeripheralManager::startAdvertising(AdvertisementData data) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("startAdvertising");
    advertisements_.push_back(std::move(data));
  }
  if (options_.autoComplete) completeAdvertising();
}

void FakePeripheralManager::stopAdvertising() { record("stopAdvertising"); }

void FakePeripheralManager::respond(const ReadRequest& request, AttResult result, Bytes value) {
  std::lock_guard lock(mutex_);
  calls_.push_back("respond");
  responses_.emplace_back(request.id, Response{result, std::move(value)});
}

void FakePeripheralManager::setState(ManagerState state) {
  deliver([state](PeripheralManager& manager, PeripheralManagerDelegate& delegate) {
    static_cast<FakePeripheralManager&>(manager).setStateNow(state);
    delegate.peripheralManagerDidUpdateState(manager);
  });
}

void FakePeripheralManager::setStateNow(ManagerState state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}

void FakePeripheralManager::completeAdd(std::optional<Error> error) {
  Uuid service;
  {
    std::lock_guard lock(mutex_);
    if (!services_.empty()) service = services_.back().uuid;
  }
  deliver([service, error](PeripheralManager& m, PeripheralManagerDelegate& d) {
    d.peripheralManagerDidAddService(m, service, error);
  });
}

void FakePeripheralManager::completePublish(std::uint16_t psm, std::optional<Error> error) {
  deliver([psm, error](PeripheralManager& m, PeripheralManagerDelegate& d) {
    d.peripheralManagerDidPublishL2CAPChannel(m, psm, error);
  });
}

void FakePeripheralManager::completeAdvertising(std::optional<Error> error) {
  deliver([error](PeripheralManager& m, PeripheralManagerDelegate& d) {
    d.peripheralManagerDidStartAdvertising(m, error);
  });
}

std::uint64_t FakePeripheralManager::read(const Uuid& characteristic, std::size_t offset) {
  std::uint64_t id;
  {
    std::lock_guard lock(mutex_);
    id = ++nextRead_;
  }
  ReadRequest request{id, characteristic, offset};
  deliver(
      [request](PeripheralManager& m, PeripheralManagerDelegate& d) { d.peripheralManagerDidReceiveRead(m, request); });
  return id;
}

int FakePeripheralManager::openChannel(std::uint16_t psm, std::optional<Error> error,
                                       std::shared_ptr<Channel> channel) {
  int appFd = -1;
  if (!channel && !error) {
    ChannelPairOptions pairOptions = options_.channel;
    pairOptions.psm = psm;
    auto pair = makeChannelPair(pairOptions);
    if (!pair) {
      error = pair.error();
    } else {
      channel = pair->channel;
      appFd = pair->appFd;
    }
  }
  deliver([channel, error](PeripheralManager& m, PeripheralManagerDelegate& d) {
    d.peripheralManagerDidOpenL2CAPChannel(m, channel, error);
  });
  return appFd;
}

std::vector<std::string> FakePeripheralManager::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}
std::vector<Service> FakePeripheralManager::services() const {
  std::lock_guard lock(mutex_);
  return services_;
}
std::vector<bool> FakePeripheralManager::publishRequests() const {
  std::lock_guard lock(mutex_);
  return publishRequests_;
}
std::vector<std::uint16_t> FakePeripheralManager::unpublished() const {
  std::lock_guard lock(mutex_);
  return unpublished_;
}
std::vector<AdvertisementData> FakePeripheralManager::advertisements() const {
  std::lock_guard lock(mutex_);
  return advertisements_;
}
std::optional<FakePeripheralManager::Response> FakePeripheralManager::response(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  for (const auto& [requestID, response] : responses_)
    if (requestID == id) return response;
  return std::nullopt;
}
bool FakePeripheralManager::hasDelegate() const {
  std::lock_guard lock(mutex_);
  return !delegate_.expired();
}
std::vector<std::uint16_t> FakePeripheralManager::publishedPSMs() const {
  std::lock_guard lock(mutex_);
  return published_;
}

PeripheralManagerFactory FakePeripheralManagers::factory() {
  return [this](std::weak_ptr<PeripheralManagerDelegate> delegate, std::shared_ptr<SerialQueue> delivery) {
    auto manager = std::make_shared<FakePeripheralManager>(std::move(delegate), std::move(delivery), options_);
    {
      std::lock_guard lock(mutex_);
      made_.push_back(manager);
    }
    if (options_.autoPowerOn) manager->setState(ManagerState::poweredOn);
    return std::shared_ptr<PeripheralManager>(manager);
  };
}

std::size_t FakePeripheralManagers::count() const {
  std::lock_guard lock(mutex_);
  return made_.size();
}

std::shared_ptr<FakePeripheralManager> FakePeripheralManagers::latest() const {
  std::lock_guard lock(mutex_);
  return made_.empty() ? nullptr : made_.back();
}

}  // namespace lq::bluetooth::testing
