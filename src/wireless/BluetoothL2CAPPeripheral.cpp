#include "wireless/BluetoothL2CAPPeripheral.h"

#include <algorithm>
#include <cassert>
#include <utility>
#include <mutex>

#include "platform/MainQueue.h"
#include "platform/bluetooth/BlueZPeripheralManager.h"
#include "wireless/BluetoothL2CAPError.h"
#include "wireless/BluetoothL2CAPProfile.h"

namespace lq {

namespace {

using bluetooth::ManagerState;

// One relay queue for every relay of the peripheral, made when the first App opens a channel.
BluetoothL2CAPPeripheralEnvironment::RelayFactory defaultRelayFactory(std::shared_ptr<SerialQueue> mainQueue) {
  struct Shared {
    std::mutex mutex;
    std::shared_ptr<SerialQueue> queue;
  };
  auto shared = std::make_shared<Shared>();
  return [shared, mainQueue](std::shared_ptr<bluetooth::Channel> channel) {
    std::shared_ptr<SerialQueue> queue;
    {
      std::lock_guard lock(shared->mutex);
      if (!shared->queue) shared->queue = makeSerialQueue(std::string(BluetoothL2CAPPeripheral::kRelayQueueLabel));
      queue = shared->queue;
    }
    return BluetoothTLSRelay::make(std::move(channel), {queue, mainQueue, nullptr});
  };
}

std::optional<BluetoothL2CAPFailure> failureOf(const std::optional<bluetooth::Error>& error) {
  if (!error) return std::nullopt;
  return *error;
}

}  // namespace

std::shared_ptr<BluetoothL2CAPPeripheral> BluetoothL2CAPPeripheral::make(Environment environment) {
  if (!environment.mainQueue) environment.mainQueue = MainQueue::shared();
  if (!environment.makeManager) environment.makeManager = bluetooth::blueZPeripheralManagerFactory();
  if (!environment.makeRelay) environment.makeRelay = defaultRelayFactory(environment.mainQueue);
  return std::make_shared<BluetoothL2CAPPeripheral>(Private{}, std::move(environment));
}

BluetoothL2CAPPeripheral::BluetoothL2CAPPeripheral(Private, Environment environment)
    : environment_(std::move(environment)) {}

BluetoothL2CAPPeripheral::~BluetoothL2CAPPeripheral() {
  if (manager_) manager_->setDelegate({});
  for (auto& [id, relay] : relays_) relay->cancel();
}

// MARK: Public operations

void BluetoothL2CAPPeripheral::start(std::uint16_t inputPort, Bytes fingerprint) {
  // Not a fingerprint: nothing at all happens, not even a log line.
  if (fingerprint.size() != BluetoothL2CAPProfile::kFingerprintLength) return;
  environment_.mainQueue->async([weak = weak_from_this(), inputPort, fingerprint = std::move(fingerprint)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    BluetoothL2CAPDiagnostics::event("peripheral.start_requested");
    self->fingerprint_ = std::move(fingerprint);
    self->stopped_ = false;
    self->inputPort_ = inputPort;
    if (!self->manager_) self->manager_ = self->environment_.makeManager(self, self->environment_.mainQueue);
    self->publishIfNeeded();
  });
}

void BluetoothL2CAPPeripheral::setPairingPort(std::optional<std::uint16_t> port) {
  environment_.mainQueue->async([weak = weak_from_this(), port] {
    auto self = weak.lock();
    if (!self) return;
    self->pairingPort_ = port;
    if (!port && self->pairingPSM_ != 0) {
      if (self->manager_) self->manager_->unpublishL2CAPChannel(self->pairingPSM_);
      self->pairingPSM_ = 0;
    }
    // Relays already running on the pairing channel are left alone.
    self->publishIfNeeded();
  });
}

void BluetoothL2CAPPeripheral::stop() {
  environment_.mainQueue->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->stopOnMain();
  });
}

void BluetoothL2CAPPeripheral::stopOnMain() {
  assert(environment_.mainQueue->isCurrent());
  stopped_ = true;
  inputPort_.reset();
  pairingPort_.reset();
  cancelRecovery();
  recoveryAttempts_ = 0;
  serviceReady_ = false;
  advertisingRequested_ = false;
  if (manager_) {
    manager_->stopAdvertising();
    manager_->removeAllServices();
    if (inputPSM_ != 0) manager_->unpublishL2CAPChannel(inputPSM_);
    if (pairingPSM_ != 0) manager_->unpublishL2CAPChannel(pairingPSM_);
  }
  inputPSM_ = 0;
  pairingPSM_ = 0;
  publishing_ = false;
  serviceAdded_ = false;
  if (auto manager = std::exchange(manager_, nullptr)) manager->setDelegate({});
  closeAllRelays();
}

// MARK: Setup

bool BluetoothL2CAPPeripheral::poweredOn() const { return manager_ && manager_->state() == ManagerState::poweredOn; }

void BluetoothL2CAPPeripheral::publishIfNeeded() {
  assert(environment_.mainQueue->isCurrent());
  if (stopped_ || !poweredOn() || !inputPort_) return;
  advertiseIfReady();
  if (publishing_ || recoveryWork_) return;
  if (!serviceAdded_) {
    serviceAdded_ = true;
    bluetooth::Service service;
    service.uuid = BluetoothL2CAPProfile::service();
    service.primary = true;
    service.characteristics.push_back({BluetoothL2CAPProfile::channels(), true, std::nullopt});
    BluetoothL2CAPDiagnostics::event("peripheral.profile.s0_tls_only");
    BluetoothL2CAPDiagnostics::event("peripheral.service_add_requested");
    manager_->add(std::move(service));
    return;  // the rest waits for the add result
  }
  if (!serviceReady_) return;
  if (inputPSM_ == 0) {
    publishing_ = true;
    publishingPairing_ = false;
    BluetoothL2CAPDiagnostics::event("peripheral.input_publish_requested");
    manager_->publishL2CAPChannel(false);
    return;
  }
  if (pairingPort_ && pairingPSM_ == 0) {
    publishing_ = true;
    publishingPairing_ = true;
    BluetoothL2CAPDiagnostics::event("peripheral.pairing_publish_requested");
    manager_->publishL2CAPChannel(false);
  }
}

void BluetoothL2CAPPeripheral::advertiseIfReady() {
  if (stopped_ || !poweredOn() || !serviceReady_ || inputPSM_ == 0 || advertisingRequested_) return;
  advertisingRequested_ = true;
  manager_->startAdvertising({{BluetoothL2CAPProfile::service()}, std::string(kLocalName)});
}

void BluetoothL2CAPPeripheral::scheduleRecovery() {
  if (stopped_ || !poweredOn() || recoveryWork_) return;
  auto delay = kRecoveryDelays[static_cast<std::size_t>(std::min(recoveryAttempts_, 5))];
  recoveryAttempts_ = std::min(recoveryAttempts_ + 1, 5);
  BluetoothL2CAPDiagnostics::event("peripheral.publication_retry_scheduled");
  std::weak_ptr<bluetooth::PeripheralManager> weakManager = manager_;
  recoveryWork_ = environment_.mainQueue->asyncAfter(delay, [weak = weak_from_this(), weakManager] {
    auto self = weak.lock();
    auto manager = weakManager.lock();
    if (!self || !manager || self->manager_ != manager || self->stopped_) return;
    self->recoveryWork_ = nullptr;
    self->publishIfNeeded();
  });
}

void BluetoothL2CAPPeripheral::cancelRecovery() {
  if (recoveryWork_) std::exchange(recoveryWork_, nullptr)->cancel();
}

void BluetoothL2CAPPeripheral::closeAllRelays() {
  auto relays = std::move(relays_);
  relays_.clear();
  for (auto& [id, relay] : relays) relay->close("owner_closed");
}

// MARK: Manager events

void BluetoothL2CAPPeripheral::peripheralManagerDidUpdateState(bluetooth::PeripheralManager& manager) {
  if (!isCurrent(manager)) return;
  const ManagerState state = manager.state();
  BluetoothL2CAPDiagnostics::event("peripheral.state." + std::string(bluetooth::managerStateName(state)));
  if (state == ManagerState::poweredOn) {
    publishIfNeeded();  // also the first report of a new manager
    return;
  }
  // Every other state, unknown values included, counts as powered off: nothing is retried,
  // and the whole setup runs again from the service at the next powered on. Nothing is
  // unpublished or removed: the manager has let go of it.
  cancelRecovery();
  recoveryAttempts_ = 0;
  serviceReady_ = false;
  advertisingRequested_ = false;
  publishing_ = false;
  serviceAdded_ = false;
  inputPSM_ = 0;
  pairingPSM_ = 0;
  closeAllRelays();
}

void BluetoothL2CAPPeripheral::peripheralManagerDidAddService(bluetooth::PeripheralManager& manager, const Uuid&,
                                                              const std::optional<bluetooth::Error>& error) {
  if (!isCurrent(manager) || stopped_) return;
  BluetoothL2CAPDiagnostics::event("peripheral.service_added", failureOf(error));
  if (error) {
    serviceAdded_ = false;
    serviceReady_ = false;
    scheduleRecovery();
    return;
  }
  serviceReady_ = true;
  publishIfNeeded();
}

void BluetoothL2CAPPeripheral::peripheralManagerDidPublishL2CAPChannel(bluetooth::PeripheralManager& manager,
                                                                       std::uint16_t psm,
                                                                       const std::optional<bluetooth::Error>& error) {
  if (!isCurrent(manager)) return;
  publishing_ = false;
  BluetoothL2CAPDiagnostics::event(publishingPairing_ ? "peripheral.pairing_published" : "peripheral.input_published",
                                   failureOf(error));
  if (stopped_) return;
  if (error || psm == 0) {
    scheduleRecovery();
    return;
  }
  if (publishingPairing_) {
    if (!pairingPort_) {
      manager.unpublishL2CAPChannel(psm);  // the pairing window closed meanwhile
      return;
    }
    pairingPSM_ = psm;
  } else {
    inputPSM_ = psm;
  }
  publishIfNeeded();
}

void BluetoothL2CAPPeripheral::peripheralManagerDidStartAdvertising(bluetooth::PeripheralManager& manager,
                                                                    const std::optional<bluetooth::Error>& error) {
  if (!isCurrent(manager) || stopped_) return;
  BluetoothL2CAPDiagnostics::event("peripheral.advertising_started", failureOf(error));
  if (error) {
    advertisingRequested_ = false;
    scheduleRecovery();
    return;
  }
  recoveryAttempts_ = 0;  // the only success that resets the back-off
}

void BluetoothL2CAPPeripheral::peripheralManagerDidReceiveRead(bluetooth::PeripheralManager& manager,
                                                               const bluetooth::ReadRequest& request) {
  if (!isCurrent(manager)) return;
  if (request.characteristic != BluetoothL2CAPProfile::channels()) {
    manager.respond(request, bluetooth::AttResult::requestNotSupported, {});
    return;
  }
  BluetoothL2CAPDiagnostics::event(inputPSM_ != 0 ? "peripheral.metadata_read_input_ready"
                                                  : "peripheral.metadata_read_input_unavailable");
  Bytes record = BluetoothL2CAPProfile::encode(inputPSM_, pairingPSM_, fingerprint_, true);
  if (request.offset > record.size()) {
    manager.respond(request, bluetooth::AttResult::invalidOffset, {});
    return;
  }
  manager.respond(request, bluetooth::AttResult::success,
                  Bytes(record.begin() + static_cast<std::ptrdiff_t>(request.offset), record.end()));
}

void BluetoothL2CAPPeripheral::peripheralManagerDidOpenL2CAPChannel(bluetooth::PeripheralManager& manager,
                                                                    std::shared_ptr<bluetooth::Channel> channel,
                                                                    const std::optional<bluetooth::Error>& error) {
  BluetoothL2CAPDiagnostics::event("peripheral.channel_opened", failureOf(error));
  if (!channel) return;
  if (!isCurrent(manager)) {
    channel->close();
    return;
  }
  std::optional<std::uint16_t> target;
  if (channel->psm() != 0 && channel->psm() == inputPSM_)
    target = inputPort_;
  else if (channel->psm() != 0 && channel->psm() == pairingPSM_)
    target = pairingPort_;
  if (error || stopped_ || !target || relays_.size() >= kMaximumRelays) {
    channel->close();
    return;
  }
  auto relay = environment_.makeRelay(std::move(channel));
  const Uuid id = Uuid::random();
  relays_.emplace(id, relay);
  relay->setOnClose([weak = weak_from_this(), id] {
    if (auto self = weak.lock()) self->relays_.erase(id);
  });
  relay->connect(*target);
}

BluetoothL2CAPPeripheral::Snapshot BluetoothL2CAPPeripheral::snapshot() const {
  Snapshot s;
  s.stopped = stopped_;
  s.hasManager = manager_ != nullptr;
  s.inputPort = inputPort_;
  s.pairingPort = pairingPort_;
  s.inputPSM = inputPSM_;
  s.pairingPSM = pairingPSM_;
  s.publishing = publishing_;
  s.publishingPairing = publishingPairing_;
  s.serviceAdded = serviceAdded_;
  s.serviceReady = serviceReady_;
  s.advertisingRequested = advertisingRequested_;
  s.recoveryAttempts = recoveryAttempts_;
  s.retryScheduled = recoveryWork_ != nullptr;
  s.relayCount = relays_.size();
  s.fingerprint = fingerprint_;
  return s;
}

}  // namespace lq
