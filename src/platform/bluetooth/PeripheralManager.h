#pragma once
// A Bluetooth LE peripheral manager: it reports the radio's state, adds a GATT service,
// publishes L2CAP channels (the manager picks each PSM), advertises, hands read requests of a
// characteristic to its delegate and lets it answer them later, and hands over the channels
// that Apps open.
//
// Threads: a manager is made for a delivery queue (the main queue) and is used only there.
// Every operation returns at once; its result and every other event reach the delegate on the
// delivery queue, with the manager they come from, so that events of a dropped manager can be
// told apart. After setDelegate with an empty pointer, or once the manager is dropped, nothing
// more is delivered; channels that would have been handed over are closed.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.h"
#include "platform/SerialQueue.h"
#include "platform/Uuid.h"
#include "platform/bluetooth/BluetoothError.h"
#include "platform/bluetooth/Channel.h"

namespace lq::bluetooth {

// The radio as the manager sees it. Values beyond poweredOn may come from a newer platform.
enum class ManagerState : int {
  unknown = 0,
  resetting = 1,
  unsupported = 2,
  unauthorized = 3,
  poweredOff = 4,
  poweredOn = 5,
};

// "unknown", "resetting", "unsupported", "unauthorized", "powered_off", "powered_on", and
// "future" for any other value.
std::string_view managerStateName(ManagerState state);

struct Characteristic {
  Uuid uuid;
  bool readable = true;  // the read property and the readable permission
  // A fixed value answered by the manager itself; none sends every read to the delegate.
  std::optional<Bytes> value;
};

struct Service {
  Uuid uuid;
  bool primary = true;
  std::vector<Characteristic> characteristics;
};

struct AdvertisementData {
  std::vector<Uuid> serviceUUIDs;
  std::string localName;
};

// ATT results a read may be answered with.
enum class AttResult : std::uint8_t {
  success = 0x00,
  readNotPermitted = 0x02,
  requestNotSupported = 0x06,
  invalidOffset = 0x07,
  unlikelyError = 0x0e,
};

struct ReadRequest {
  std::uint64_t id = 0;  // names the request when it is answered
  Uuid characteristic;
  std::size_t offset = 0;
};

class PeripheralManager;

class PeripheralManagerDelegate {
 public:
  virtual ~PeripheralManagerDelegate() = default;
  virtual void peripheralManagerDidUpdateState(PeripheralManager& manager) = 0;
  virtual void peripheralManagerDidAddService(PeripheralManager& manager, const Uuid& service,
                                              const std::optional<Error>& error) = 0;
  // `psm` is 0 when publishing failed.
  virtual void peripheralManagerDidPublishL2CAPChannel(PeripheralManager& manager, std::uint16_t psm,
                                                       const std::optional<Error>& error) = 0;
  virtual void peripheralManagerDidStartAdvertising(PeripheralManager& manager, const std::optional<Error>& error) = 0;
  // Answer with respond(), now or later.
  virtual void peripheralManagerDidReceiveRead(PeripheralManager& manager, const ReadRequest& request) = 0;
  // A channel an App opened (none when opening failed). The delegate owns it from here.
  virtual void peripheralManagerDidOpenL2CAPChannel(PeripheralManager& manager, std::shared_ptr<Channel> channel,
                                                    const std::optional<Error>& error) = 0;
};

class PeripheralManager {
 public:
  PeripheralManager() = default;
  PeripheralManager(const PeripheralManager&) = delete;
  PeripheralManager& operator=(const PeripheralManager&) = delete;
  virtual ~PeripheralManager() = default;

  // The state last delivered to the delegate (unknown before the first report).
  virtual ManagerState state() const = 0;
  virtual void setDelegate(std::weak_ptr<PeripheralManagerDelegate> delegate) = 0;

  virtual void add(Service service) = 0;
  virtual void removeAllServices() = 0;
  // Publishes a channel on a PSM the manager chooses; without encryption when not required.
  virtual void publishL2CAPChannel(bool encryptionRequired) = 0;
  virtual void unpublishL2CAPChannel(std::uint16_t psm) = 0;
  virtual void startAdvertising(AdvertisementData data) = 0;
  virtual void stopAdvertising() = 0;
  // Answers a read: `value` is what the reader gets (from the request's offset on).
  virtual void respond(const ReadRequest& request, AttResult result, Bytes value) = 0;
};

// Makes a manager whose events go to `delegate` on `deliveryQueue`. Its first state report
// follows later, like every other event.
using PeripheralManagerFactory = std::function<std::shared_ptr<PeripheralManager>(
    std::weak_ptr<PeripheralManagerDelegate> delegate, std::shared_ptr<SerialQueue> deliveryQueue)>;

}  // namespace lq::bluetooth
