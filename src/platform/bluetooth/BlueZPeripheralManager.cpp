#include "platform/bluetooth/BlueZPeripheralManager.h"

#include <sdbus-c++/sdbus-c++.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/posix/stream_descriptor.hpp>
#include <atomic>
#include <cassert>
#include <map>
#include <mutex>

#include "platform/Bundle.h"
#include "platform/Logger.h"
#include "platform/asio/AsioQueue.h"

namespace lq::bluetooth {

namespace {

constexpr const char* kBlueZ = "org.bluez";
constexpr const char* kAdapter = "org.bluez.Adapter1";
constexpr const char* kGattManager = "org.bluez.GattManager1";
constexpr const char* kAdvertisingManager = "org.bluez.LEAdvertisingManager1";
constexpr const char* kGattService = "org.bluez.GattService1";
constexpr const char* kGattCharacteristic = "org.bluez.GattCharacteristic1";
constexpr const char* kAdvertisement = "org.bluez.LEAdvertisement1";
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";

// A legacy advertising packet and its scan response hold 31 bytes each. The advertising data
// carries the flags (3 bytes) and the complete list of 128-bit service UUIDs (2 + 16 each);
// BlueZ puts the local name (2 + its length) in the scan response.
constexpr std::size_t kLegacyPacketLength = 31;
constexpr std::size_t kFlagsLength = 3;

std::size_t advertisingDataLength(const AdvertisementData& data) {
  return kFlagsLength + (data.serviceUUIDs.empty() ? 0 : 2 + 16 * data.serviceUUIDs.size());
}
std::size_t scanResponseLength(const AdvertisementData& data) {
  return data.localName.empty() ? 0 : 2 + data.localName.size();
}

using Properties = std::map<std::string, sdbus::Variant>;
using Interfaces = std::map<std::string, Properties>;
using ManagedObjects = std::map<sdbus::ObjectPath, Interfaces>;

const Logger& logger() {
  static const Logger& logger = *new Logger(Bundle::main().bundleIdentifier().value_or("LumiquillHelper"), "Bluetooth");
  return logger;
}

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

Error errorOf(const sdbus::Error& error) { return Error::dbus(error.getName(), error.getMessage()); }

std::optional<bool> poweredOf(const Properties& properties) {
  auto it = properties.find("Powered");
  if (it == properties.end() || !it->second.containsValueOfType<bool>()) return std::nullopt;
  return it->second.get<bool>();
}

std::size_t offsetOf(const std::map<std::string, sdbus::Variant>& options) {
  auto it = options.find("offset");
  if (it == options.end()) return 0;
  if (it->second.containsValueOfType<std::uint16_t>()) return it->second.get<std::uint16_t>();
  if (it->second.containsValueOfType<std::uint32_t>()) return it->second.get<std::uint32_t>();
  return 0;
}

std::atomic<std::uint64_t> gNextApplication{1};

// Who receives events: settable from the delivery queue, read there.
struct DelegateSlot {
  std::mutex mutex;
  std::weak_ptr<PeripheralManagerDelegate> delegate;
  std::shared_ptr<PeripheralManagerDelegate> get() {
    std::lock_guard lock(mutex);
    return delegate.lock();
  }
};

class BlueZManager;

// Everything that touches the bus or a socket, confined to the bus's thread.
class Core : public std::enable_shared_from_this<Core> {
 public:
  using Event = std::function<void(BlueZManager&, PeripheralManagerDelegate&)>;

  Core(std::shared_ptr<dbus::SystemBus> bus, std::shared_ptr<ChannelListenerFactory> listeners,
       std::shared_ptr<SerialQueue> delivery, std::shared_ptr<DelegateSlot> slot, std::weak_ptr<BlueZManager> handle)
      : bus_(std::move(bus)),
        listeners_(std::move(listeners)),
        delivery_(std::move(delivery)),
        slot_(std::move(slot)),
        handle_(std::move(handle)),
        base_(std::string(kBlueZApplicationPathPrefix) + std::to_string(gNextApplication++)),
        root_(base_ + "/application") {}

  const std::shared_ptr<dbus::SystemBus>& bus() const { return bus_; }

  void begin();
  void shutdown();

  void add(Service service);
  void removeAllServices();
  void publish(bool encryptionRequired);
  void unpublish(std::uint16_t psm);
  void startAdvertising(AdvertisementData data);
  void stopAdvertising();
  void respond(std::uint64_t id, AttResult result, Bytes value);

 private:
  struct Listener {
    ChannelListenerFactory::Listening listening;
    std::unique_ptr<asio::posix::stream_descriptor> watch;
  };

  sdbus::IConnection& connection() { return bus_->connection(); }
  // Lets a D-Bus object go at the top of the loop, never inside one of its own callbacks.
  template <class T>
  void retire(std::unique_ptr<T>& object) {
    if (!object) return;
    bus_->post([gone = std::shared_ptr<T>(std::move(object))] {});
  }

  void deliver(Event event, std::function<void()> undelivered = nullptr);
  void deliverState(ManagerState state);

  // State.
  void refresh();
  void objectsRead(std::uint64_t read, const sdbus::Error* error, const ManagedObjects& objects);
  void setState(ManagerState next, const std::string& reason);
  void teardown(bool bluezReachable);
  void signalArrived(sdbus::Message& message);
  void refusedAccess(const std::string& what);
  void askOwner();
  // Whether the call being handled by `object` comes from BlueZ; logs a refusal.
  bool fromBlueZ(const sdbus::IObject& object, const char* what) const;

  // Calls on the adapter.
  struct Registration {
    const char* interface;
    const char* registerMethod;
    const char* unregisterMethod;
    std::uint64_t Core::*token;
    const char* what;
  };
  using Outcome = std::function<void(Core&, const std::optional<Error>&)>;
  sdbus::IProxy& adapterProxy();
  // Registers the object at `path` with the adapter; `outcome` sees the result unless the
  // registration was withdrawn meanwhile (then a late success is unregistered at once).
  void registerWithBlueZ(const Registration& registration, const std::string& path, Outcome outcome);
  void unregister(const char* interface, const char* method, const std::string& path);

  // Exported objects.
  void exportService(const Service& service);
  void readRequested(sdbus::Result<std::vector<std::uint8_t>>&& result, const Uuid& characteristic, std::size_t offset,
                     const std::optional<Bytes>& fixedValue);
  void failPendingReads();
  void advertisementReleased();

  // Channels.
  void awaitChannel(std::uint16_t psm);
  void acceptChannels(std::uint16_t psm);
  void closeListeners();

  const std::shared_ptr<dbus::SystemBus> bus_;
  const std::shared_ptr<ChannelListenerFactory> listeners_;
  const std::shared_ptr<SerialQueue> delivery_;
  const std::shared_ptr<DelegateSlot> slot_;
  const std::weak_ptr<BlueZManager> handle_;
  // This manager's objects: the GATT application (its ObjectManager root and, below it, the
  // service) and, beside it, the advertisement.
  const std::string base_;
  const std::string root_;

  bool shutDown_ = false;
  ManagerState state_ = ManagerState::unknown;
  bool bluezPresent_ = false;
  // BlueZ's unique name: only it may read the characteristic or release the advertisement.
  std::string bluezOwner_;
  std::unique_ptr<sdbus::IProxy> busProxy_;
  std::string adapter_;
  std::uint64_t readsAsked_ = 0;
  std::vector<sdbus::Slot> matches_;
  std::unique_ptr<sdbus::IProxy> rootProxy_;
  std::unique_ptr<sdbus::IProxy> adapterProxy_;
  std::string adapterProxyPath_;

  std::unique_ptr<sdbus::IObject> rootObject_;
  std::unique_ptr<sdbus::IObject> serviceObject_;
  std::vector<std::unique_ptr<sdbus::IObject>> characteristicObjects_;
  std::unique_ptr<sdbus::IObject> advertisementObject_;
  // Each registration request carries a token; a reply whose token has moved on is stale.
  std::uint64_t applicationToken_ = 0;
  std::uint64_t advertisementToken_ = 0;
  bool applicationRegistered_ = false;
  bool advertisementRegistered_ = false;

  std::uint64_t nextRead_ = 0;
  std::map<std::uint64_t, sdbus::Result<std::vector<std::uint8_t>>> pendingReads_;
  std::map<std::uint16_t, Listener> channelListeners_;
};

class BlueZManager final : public PeripheralManager, public std::enable_shared_from_this<BlueZManager> {
 public:
  BlueZManager(std::shared_ptr<SerialQueue> delivery, std::weak_ptr<PeripheralManagerDelegate> delegate)
      : delivery_(std::move(delivery)), slot_(std::make_shared<DelegateSlot>()) {
    slot_->delegate = std::move(delegate);
  }

  ~BlueZManager() override {
    if (core_) core_->bus()->post([core = core_] { core->shutdown(); });
  }

  void begin(const BlueZOptions& options) {
    auto listeners = options.listeners ? options.listeners : std::make_shared<L2CAPChannelListenerFactory>();
    if (auto why = listeners->unavailable()) {
      unsupported("this kernel has no Bluetooth sockets (" + why->description() + ")");
      return;
    }
    auto bus = options.openBus ? options.openBus() : dbus::SystemBus::shared();
    if (!bus) {
      unsupported("the system bus cannot be reached (" + bus.error().name + ": " + bus.error().message + ")");
      return;
    }
    core_ = std::make_shared<Core>(*bus, std::move(listeners), delivery_, slot_, weak_from_this());
    core_->bus()->post([core = core_] { core->begin(); });
  }

  // Delivery queue.
  void setState(ManagerState state) { state_ = state; }
  std::shared_ptr<PeripheralManagerDelegate> delegate() { return slot_->get(); }

  ManagerState state() const override { return state_; }
  void setDelegate(std::weak_ptr<PeripheralManagerDelegate> delegate) override {
    std::lock_guard lock(slot_->mutex);
    slot_->delegate = std::move(delegate);
  }
  void add(Service service) override {
    Uuid uuid = service.uuid;
    onCore([service = std::move(service)](Core& core) mutable { core.add(std::move(service)); },
           [uuid](BlueZManager& m, PeripheralManagerDelegate& d) {
             d.peripheralManagerDidAddService(m, uuid, notReady());
           });
  }
  void removeAllServices() override {
    onCore([](Core& core) { core.removeAllServices(); });
  }
  void publishL2CAPChannel(bool encryptionRequired) override {
    onCore([encryptionRequired](Core& core) { core.publish(encryptionRequired); },
           [](BlueZManager& m, PeripheralManagerDelegate& d) {
             d.peripheralManagerDidPublishL2CAPChannel(m, 0, notReady());
           });
  }
  void unpublishL2CAPChannel(std::uint16_t psm) override {
    onCore([psm](Core& core) { core.unpublish(psm); });
  }
  void startAdvertising(AdvertisementData data) override {
    onCore(
        [data = std::move(data)](Core& core) mutable { core.startAdvertising(std::move(data)); },
        [](BlueZManager& m, PeripheralManagerDelegate& d) { d.peripheralManagerDidStartAdvertising(m, notReady()); });
  }
  void stopAdvertising() override {
    onCore([](Core& core) { core.stopAdvertising(); });
  }
  void respond(const ReadRequest& request, AttResult result, Bytes value) override {
    onCore([id = request.id, result, value = std::move(value)](Core& core) mutable {
      core.respond(id, result, std::move(value));
    });
  }

 private:
  static std::optional<Error> notReady() {
    return Error::dbus(std::string(dbus_errors::notReady), "Bluetooth LE is not available");
  }

  // Runs `work` on the bus's thread; without a bus (unsupported), answers with `otherwise`.
  void onCore(std::function<void(Core&)> work, Core::Event otherwise = nullptr) {
    if (core_) {
      core_->bus()->post([core = core_, work = std::move(work)] { work(*core); });
      return;
    }
    if (!otherwise) return;
    delivery_->async([weak = weak_from_this(), otherwise = std::move(otherwise)] {
      auto self = weak.lock();
      if (!self) return;
      if (auto delegate = self->delegate()) otherwise(*self, *delegate);
    });
  }

  void unsupported(const std::string& reason) {
    logger().notice("Bluetooth LE state unsupported: %{public}s", {reason});
    delivery_->async([weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      self->state_ = ManagerState::unsupported;
      if (auto delegate = self->delegate()) delegate->peripheralManagerDidUpdateState(*self);
    });
  }

  const std::shared_ptr<SerialQueue> delivery_;
  const std::shared_ptr<DelegateSlot> slot_;
  std::shared_ptr<Core> core_;
  ManagerState state_ = ManagerState::unknown;  // delivery queue
};

// MARK: Core: delivery

void Core::deliver(Event event, std::function<void()> undelivered) {
  delivery_->async([handle = handle_, slot = slot_, event = std::move(event), undelivered = std::move(undelivered)] {
    auto manager = handle.lock();
    auto delegate = manager ? slot->get() : nullptr;
    if (!delegate) {
      if (undelivered) undelivered();
      return;
    }
    event(*manager, *delegate);
  });
}

void Core::deliverState(ManagerState state) {
  delivery_->async([handle = handle_, slot = slot_, state] {
    auto manager = handle.lock();
    if (!manager) return;
    manager->setState(state);
    if (auto delegate = slot->get()) delegate->peripheralManagerDidUpdateState(*manager);
  });
}

// MARK: Core: state

void Core::begin() {
  if (shutDown_) return;
  try {
    rootObject_ = sdbus::createObject(connection(), root_);
    rootObject_->addObjectManager();
    rootObject_->finishRegistration();
    auto handler = [weak = weak_from_this()](sdbus::Message& message) {
      if (auto self = weak.lock()) self->signalArrived(message);
    };
    matches_.push_back(connection().addMatch(
        "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
        "arg0='org.bluez'",
        handler));
    matches_.push_back(connection().addMatch(
        "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.ObjectManager',path='/'", handler));
    matches_.push_back(connection().addMatch(
        "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
        "arg0='org.bluez.Adapter1'",
        handler));
    rootProxy_ = sdbus::createProxy(connection(), kBlueZ, "/");
    busProxy_ = sdbus::createProxy(connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus");
  } catch (const sdbus::Error& error) {
    setState(ManagerState::unsupported, "cannot watch BlueZ on the system bus (" + errorOf(error).description() + ")");
    return;
  }
  askOwner();
  refresh();
}

void Core::askOwner() {
  try {
    busProxy_->callMethodAsync("GetNameOwner")
        .onInterface("org.freedesktop.DBus")
        .withArguments(std::string(kBlueZ))
        .uponReplyInvoke([weak = weak_from_this()](const sdbus::Error* error, std::string owner) {
          auto self = weak.lock();
          if (self && !error) self->bluezOwner_ = owner;
        });
  } catch (const sdbus::Error&) {
  }
}

bool Core::fromBlueZ(const sdbus::IObject& object, const char* what) const {
  const sdbus::Message* message = object.getCurrentlyProcessedMessage();
  std::string sender = message ? message->getSender() : std::string();
  if (!sender.empty() && sender == bluezOwner_) return true;
  logger().error("Bluetooth LE refused %{public}s from %{public}s: only BlueZ may ask", {what, sender});
  return false;
}

void Core::refresh() {
  if (shutDown_ || !rootProxy_) return;
  std::uint64_t read = ++readsAsked_;
  try {
    rootProxy_->callMethodAsync("GetManagedObjects")
        .onInterface(kObjectManager)
        .uponReplyInvoke([weak = weak_from_this(), read](const sdbus::Error* error, ManagedObjects objects) {
          if (auto self = weak.lock()) self->objectsRead(read, error, objects);
        });
  } catch (const sdbus::Error& error) {
    setState(ManagerState::unsupported, "cannot ask BlueZ for its objects (" + errorOf(error).description() + ")");
  }
}

void Core::objectsRead(std::uint64_t read, const sdbus::Error* error, const ManagedObjects& objects) {
  if (shutDown_ || read != readsAsked_) return;  // a newer read is on its way
  if (error) {
    Error failure = errorOf(*error);
    if (failure.isDbus(dbus_errors::accessDenied)) {
      bluezPresent_ = true;
      setState(ManagerState::unauthorized, "the system bus denies access to BlueZ (" + failure.description() + ")");
    } else if (failure.isDbus(dbus_errors::serviceUnknown) || failure.isDbus(dbus_errors::nameHasNoOwner)) {
      bluezPresent_ = false;
      setState(ManagerState::unsupported, "BlueZ (org.bluez) is not on the system bus");
    } else {
      setState(ManagerState::unsupported, "BlueZ did not list its objects (" + failure.description() + ")");
    }
    return;
  }
  bluezPresent_ = true;
  // The first adapter by path (hci0 before hci1); the current one while it is still there.
  const Interfaces* chosen = nullptr;
  std::string chosenPath;
  for (const auto& [path, interfaces] : objects) {
    auto adapter = interfaces.find(kAdapter);
    if (adapter == interfaces.end()) continue;
    if (!chosen || std::string(path) == adapter_) {
      chosen = &interfaces;
      chosenPath = path;
      if (chosenPath == adapter_) break;
    }
  }
  if (!chosen) {
    adapter_.clear();
    setState(ManagerState::unsupported, "BlueZ has no Bluetooth adapter");
    return;
  }
  if (chosenPath != adapter_ && state_ == ManagerState::poweredOn)
    setState(ManagerState::resetting, "the adapter changed");
  adapter_ = chosenPath;
  bool powered = poweredOf(chosen->at(kAdapter)).value_or(false);
  setState(powered ? ManagerState::poweredOn : ManagerState::poweredOff,
           "adapter " + adapter_ + (powered ? " is powered on" : " is powered off"));
}

void Core::signalArrived(sdbus::Message& message) {
  if (shutDown_) return;
  try {
    const std::string member = message.getMemberName();
    if (member == "NameOwnerChanged") {
      std::string name, previous, current;
      message >> name >> previous >> current;
      if (name != kBlueZ) return;
      bluezOwner_ = current;
      if (current.empty()) {
        bluezPresent_ = false;
        setState(ManagerState::resetting, "BlueZ left the system bus");
      } else {
        setState(ManagerState::resetting, "BlueZ came back on the system bus");
        refresh();
      }
    } else if (member == "InterfacesAdded") {
      sdbus::ObjectPath path;
      Interfaces interfaces;
      message >> path >> interfaces;
      if (interfaces.count(kAdapter)) refresh();
    } else if (member == "InterfacesRemoved") {
      sdbus::ObjectPath path;
      std::vector<std::string> interfaces;
      message >> path >> interfaces;
      if (std::find(interfaces.begin(), interfaces.end(), kAdapter) != interfaces.end() &&
          std::string(path) == adapter_) {
        adapter_.clear();
        if (state_ == ManagerState::poweredOn) setState(ManagerState::resetting, "the adapter went away");
        refresh();
      }
    } else if (member == "PropertiesChanged") {
      std::string interface;
      Properties changed;
      message >> interface >> changed;
      if (interface != kAdapter || message.getPath() != adapter_) return;
      if (auto powered = poweredOf(changed))
        setState(*powered ? ManagerState::poweredOn : ManagerState::poweredOff,
                 "adapter " + adapter_ + (*powered ? " was powered on" : " was powered off"));
    }
  } catch (const sdbus::Error& error) {
    logger().error("Bluetooth LE ignored a malformed BlueZ signal (%{public}s)", {errorOf(error).description()});
  }
}

void Core::setState(ManagerState next, const std::string& reason) {
  if (next == state_) return;
  ManagerState previous = state_;
  state_ = next;
  logger().notice("Bluetooth LE state %{public}s: %{public}s", {managerStateName(next), reason});
  if (previous == ManagerState::poweredOn) teardown(bluezPresent_);
  deliverState(next);
}

void Core::refusedAccess(const std::string& what) {
  setState(ManagerState::unauthorized, "BlueZ refused " + what + " (access denied)");
}

// Leaves nothing registered, exported or listening; results still on their way are stale.
void Core::teardown(bool bluezReachable) {
  ++applicationToken_;
  ++advertisementToken_;
  if (bluezReachable && !adapter_.empty()) {
    if (advertisementRegistered_ && advertisementObject_)
      unregister(kAdvertisingManager, "UnregisterAdvertisement", advertisementObject_->getObjectPath());
    if (applicationRegistered_) unregister(kGattManager, "UnregisterApplication", root_);
  }
  applicationRegistered_ = advertisementRegistered_ = false;
  failPendingReads();
  retire(advertisementObject_);
  for (auto& object : characteristicObjects_) retire(object);
  characteristicObjects_.clear();
  retire(serviceObject_);
  closeListeners();
}

void Core::shutdown() {
  if (shutDown_) return;
  teardown(bluezPresent_);
  shutDown_ = true;
  matches_.clear();
  retire(rootObject_);
  retire(rootProxy_);
  retire(busProxy_);
  retire(adapterProxy_);
}

// MARK: Core: calls

sdbus::IProxy& Core::adapterProxy() {
  if (!adapterProxy_ || adapterProxyPath_ != adapter_) {
    retire(adapterProxy_);
    adapterProxy_ = sdbus::createProxy(connection(), kBlueZ, adapter_);
    adapterProxyPath_ = adapter_;
  }
  return *adapterProxy_;
}

void Core::registerWithBlueZ(const Registration& registration, const std::string& path, Outcome outcome) {
  const std::uint64_t token = ++(this->*registration.token);
  std::map<std::string, sdbus::Variant> options;
  try {
    adapterProxy()
        .callMethodAsync(registration.registerMethod)
        .onInterface(registration.interface)
        .withArguments(sdbus::ObjectPath(path), options)
        .uponReplyInvoke([weak = weak_from_this(), token, path, registration, outcome](const sdbus::Error* error) {
          auto self = weak.lock();
          if (!self) return;
          if (token != (*self).*registration.token) {
            // Withdrawn meanwhile (removed, stopped, powered off): BlueZ must not keep it.
            if (!error && !self->shutDown_)
              self->unregister(registration.interface, registration.unregisterMethod, path);
            return;
          }
          std::optional<Error> failure;
          if (error) {
            failure = errorOf(*error);
            if (failure->isDbus(dbus_errors::accessDenied)) self->refusedAccess(registration.what);
          }
          outcome(*self, failure);
        });
  } catch (const sdbus::Error& error) {
    outcome(*this, errorOf(error));
  }
}

void Core::unregister(const char* interface, const char* method, const std::string& path) {
  try {
    adapterProxy()
        .callMethodAsync(method)
        .onInterface(interface)
        .withArguments(sdbus::ObjectPath(path))
        .uponReplyInvoke([method = std::string(method)](const sdbus::Error* error) {
          if (error)
            logger().error("Bluetooth LE %{public}s failed (%{public}s)", {method, errorOf(*error).description()});
        });
  } catch (const sdbus::Error& error) {
    logger().error("Bluetooth LE %{public}s failed (%{public}s)", {method, errorOf(error).description()});
  }
}

// MARK: Core: service

void Core::add(Service service) {
  const Uuid uuid = service.uuid;
  auto fail = [this, uuid](Error error) {
    deliver([uuid, error](BlueZManager& m, PeripheralManagerDelegate& d) {
      d.peripheralManagerDidAddService(m, uuid, error);
    });
  };
  if (shutDown_ || state_ != ManagerState::poweredOn || adapter_.empty())
    return fail(Error::dbus(std::string(dbus_errors::notReady), "Bluetooth LE is not powered on"));
  if (serviceObject_) return fail(Error::dbus(std::string(dbus_errors::alreadyExists), "a service is already added"));
  try {
    exportService(service);
  } catch (const sdbus::Error& error) {
    retire(serviceObject_);
    for (auto& object : characteristicObjects_) retire(object);
    characteristicObjects_.clear();
    return fail(errorOf(error));
  }
  registerWithBlueZ(
      {kGattManager, "RegisterApplication", "UnregisterApplication", &Core::applicationToken_, "the GATT application"},
      root_, [uuid](Core& self, const std::optional<Error>& failure) {
        if (failure) {
          for (auto& object : self.characteristicObjects_) self.retire(object);
          self.characteristicObjects_.clear();
          self.retire(self.serviceObject_);
        } else {
          self.applicationRegistered_ = true;
        }
        self.deliver([uuid, failure](BlueZManager& m, PeripheralManagerDelegate& d) {
          d.peripheralManagerDidAddService(m, uuid, failure);
        });
      });
}

void Core::exportService(const Service& service) {
  const std::string servicePath = root_ + "/service0";
  serviceObject_ = sdbus::createObject(connection(), servicePath);
  serviceObject_->registerProperty("UUID")
      .onInterface(kGattService)
      .withGetter([uuid = lowercase(service.uuid.string())] { return uuid; });
  serviceObject_->registerProperty("Primary").onInterface(kGattService).withGetter([primary = service.primary] {
    return primary;
  });
  serviceObject_->registerProperty("Includes").onInterface(kGattService).withGetter([] {
    return std::vector<sdbus::ObjectPath>{};
  });
  serviceObject_->finishRegistration();
  std::size_t index = 0;
  for (const Characteristic& characteristic : service.characteristics) {
    auto object = sdbus::createObject(connection(), servicePath + "/char" + std::to_string(index++));
    object->registerProperty("UUID")
        .onInterface(kGattCharacteristic)
        .withGetter([uuid = lowercase(characteristic.uuid.string())] { return uuid; });
    object->registerProperty("Service").onInterface(kGattCharacteristic).withGetter([servicePath] {
      return sdbus::ObjectPath(servicePath);
    });
    object->registerProperty("Flags").onInterface(kGattCharacteristic).withGetter([readable = characteristic.readable] {
      return readable ? std::vector<std::string>{"read"} : std::vector<std::string>{};
    });
    object->registerMethod("ReadValue")
        .onInterface(kGattCharacteristic)
        .withInputParamNames("options")
        .withOutputParamNames("value")
        .implementedAs(
            [weak = weak_from_this(), uuid = characteristic.uuid, value = characteristic.value, object = object.get()](
                sdbus::Result<std::vector<std::uint8_t>>&& result, std::map<std::string, sdbus::Variant> options) {
              auto self = weak.lock();
              if (!self) {
                result.returnError(sdbus::Error(std::string(dbus_errors::failed), "the application has gone"));
                return;
              }
              if (!self->fromBlueZ(*object, "a read")) {
                result.returnError(sdbus::Error(std::string(dbus_errors::notPermitted), "only BlueZ may read"));
                return;
              }
              self->readRequested(std::move(result), uuid, offsetOf(options), value);
            });
    object->finishRegistration();
    characteristicObjects_.push_back(std::move(object));
  }
}

void Core::readRequested(sdbus::Result<std::vector<std::uint8_t>>&& result, const Uuid& characteristic,
                         std::size_t offset, const std::optional<Bytes>& fixedValue) {
  if (fixedValue) {
    if (offset > fixedValue->size())
      result.returnError(sdbus::Error(std::string(dbus_errors::invalidOffset), "offset beyond the value"));
    else
      result.returnResults(
          std::vector<std::uint8_t>(fixedValue->begin() + static_cast<std::ptrdiff_t>(offset), fixedValue->end()));
    return;
  }
  const std::uint64_t id = ++nextRead_;
  pendingReads_.emplace(id, std::move(result));
  ReadRequest request{id, characteristic, offset};
  deliver([request](BlueZManager& m, PeripheralManagerDelegate& d) { d.peripheralManagerDidReceiveRead(m, request); },
          [weak = weak_from_this(), id] {
            auto self = weak.lock();
            if (!self) return;
            self->bus_->post([weak, id] {
              if (auto core = weak.lock()) core->respond(id, AttResult::unlikelyError, {});
            });
          });
}

void Core::respond(std::uint64_t id, AttResult result, Bytes value) {
  auto it = pendingReads_.find(id);
  if (it == pendingReads_.end()) return;
  auto pending = std::move(it->second);
  pendingReads_.erase(it);
  try {
    switch (result) {
      case AttResult::success: pending.returnResults(std::vector<std::uint8_t>(value.begin(), value.end())); return;
      case AttResult::requestNotSupported:
        pending.returnError(sdbus::Error(std::string(dbus_errors::notSupported), "request not supported"));
        return;
      case AttResult::invalidOffset:
        pending.returnError(sdbus::Error(std::string(dbus_errors::invalidOffset), "invalid offset"));
        return;
      case AttResult::readNotPermitted:
        pending.returnError(sdbus::Error(std::string(dbus_errors::notPermitted), "read not permitted"));
        return;
      case AttResult::unlikelyError: break;
    }
    pending.returnError(sdbus::Error(std::string(dbus_errors::failed), "the read failed"));
  } catch (const sdbus::Error& error) {
    logger().error("Bluetooth LE could not answer a read (%{public}s)", {errorOf(error).description()});
  }
}

void Core::failPendingReads() {
  auto reads = std::move(pendingReads_);
  pendingReads_.clear();
  for (auto& [id, pending] : reads) {
    try {
      pending.returnError(sdbus::Error(std::string(dbus_errors::failed), "the service was withdrawn"));
    } catch (const sdbus::Error&) {
    }
  }
}

void Core::removeAllServices() {
  ++applicationToken_;
  if (applicationRegistered_ && bluezPresent_ && !adapter_.empty())
    unregister(kGattManager, "UnregisterApplication", root_);
  applicationRegistered_ = false;
  failPendingReads();
  for (auto& object : characteristicObjects_) retire(object);
  characteristicObjects_.clear();
  retire(serviceObject_);
}

// MARK: Core: advertising

void Core::startAdvertising(AdvertisementData data) {
  auto fail = [this](Error error) {
    deliver(
        [error](BlueZManager& m, PeripheralManagerDelegate& d) { d.peripheralManagerDidStartAdvertising(m, error); });
  };
  if (shutDown_ || state_ != ManagerState::poweredOn || adapter_.empty())
    return fail(Error::dbus(std::string(dbus_errors::notReady), "Bluetooth LE is not powered on"));
  if (advertisementObject_) return fail(Error::dbus(std::string(dbus_errors::alreadyExists), "already advertising"));
  if (advertisingDataLength(data) > kLegacyPacketLength || scanResponseLength(data) > kLegacyPacketLength)
    return fail(Error::dbus(std::string(dbus_errors::invalidLength), "the advertisement does not fit a legacy packet"));
  std::vector<std::string> uuids;
  for (const Uuid& uuid : data.serviceUUIDs) uuids.push_back(lowercase(uuid.string()));
  try {
    advertisementObject_ = sdbus::createObject(connection(), base_ + "/advertisement");
    advertisementObject_->registerProperty("Type").onInterface(kAdvertisement).withGetter([] {
      return std::string("peripheral");
    });
    advertisementObject_->registerProperty("ServiceUUIDs").onInterface(kAdvertisement).withGetter([uuids] {
      return uuids;
    });
    advertisementObject_->registerProperty("LocalName").onInterface(kAdvertisement).withGetter([name = data.localName] {
      return name;
    });
    advertisementObject_->registerMethod("Release")
        .onInterface(kAdvertisement)
        .implementedAs([weak = weak_from_this(), object = advertisementObject_.get()] {
          auto self = weak.lock();
          if (!self) return;
          if (!self->fromBlueZ(*object, "a release"))
            throw sdbus::Error(std::string(dbus_errors::notPermitted), "only BlueZ may release");
          self->advertisementReleased();
        });
    advertisementObject_->finishRegistration();
  } catch (const sdbus::Error& error) {
    retire(advertisementObject_);
    return fail(errorOf(error));
  }
  registerWithBlueZ({kAdvertisingManager, "RegisterAdvertisement", "UnregisterAdvertisement",
                     &Core::advertisementToken_, "the advertisement"},
                    advertisementObject_->getObjectPath(), [](Core& self, const std::optional<Error>& failure) {
                      if (failure)
                        self.retire(self.advertisementObject_);
                      else
                        self.advertisementRegistered_ = true;
                      self.deliver([failure](BlueZManager& m, PeripheralManagerDelegate& d) {
                        d.peripheralManagerDidStartAdvertising(m, failure);
                      });
                    });
}

void Core::advertisementReleased() {
  ++advertisementToken_;
  advertisementRegistered_ = false;
  retire(advertisementObject_);
  if (state_ != ManagerState::poweredOn) return;
  logger().notice("Bluetooth LE advertisement released by BlueZ while powered on");
  Error error = Error::dbus(std::string(dbus_errors::failed), "BlueZ released the advertisement");
  deliver([error](BlueZManager& m, PeripheralManagerDelegate& d) { d.peripheralManagerDidStartAdvertising(m, error); });
}

void Core::stopAdvertising() {
  ++advertisementToken_;
  if (advertisementRegistered_ && advertisementObject_ && bluezPresent_ && !adapter_.empty())
    unregister(kAdvertisingManager, "UnregisterAdvertisement", advertisementObject_->getObjectPath());
  advertisementRegistered_ = false;
  retire(advertisementObject_);
}

// MARK: Core: channels

void Core::publish(bool encryptionRequired) {
  auto result = [this](std::uint16_t psm, std::optional<Error> error) {
    deliver([psm, error](BlueZManager& m, PeripheralManagerDelegate& d) {
      d.peripheralManagerDidPublishL2CAPChannel(m, psm, error);
    });
  };
  if (shutDown_ || state_ != ManagerState::poweredOn)
    return result(0, Error::dbus(std::string(dbus_errors::notReady), "Bluetooth LE is not powered on"));
  auto listening = listeners_->listen(encryptionRequired);
  if (!listening) return result(0, listening.error());
  asio::io_context* context = ioContextOf(*bus_->queue());
  assert(context);
  const std::uint16_t psm = listening->psm;
  if (auto old = channelListeners_.find(psm); old != channelListeners_.end()) channelListeners_.erase(old);
  Listener listener{*listening, std::make_unique<asio::posix::stream_descriptor>(*context, listening->fd)};
  channelListeners_.emplace(psm, std::move(listener));
  awaitChannel(psm);
  result(psm, std::nullopt);
}

void Core::awaitChannel(std::uint16_t psm) {
  auto it = channelListeners_.find(psm);
  if (it == channelListeners_.end()) return;
  auto* watch = it->second.watch.get();
  watch->async_wait(asio::posix::stream_descriptor::wait_read,
                    [weak = weak_from_this(), psm, watch](const asio::error_code& ec) {
                      auto self = weak.lock();
                      if (!self || ec) return;
                      auto current = self->channelListeners_.find(psm);
                      if (current == self->channelListeners_.end() || current->second.watch.get() != watch) return;
                      self->acceptChannels(psm);
                    });
}

void Core::acceptChannels(std::uint16_t psm) {
  auto it = channelListeners_.find(psm);
  if (it == channelListeners_.end()) return;
  const Listener& listener = it->second;
  for (;;) {
    int fd = ::accept4(listener.watch->native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      std::shared_ptr<Channel> channel = listeners_->channel(fd, listener.listening);
      deliver([channel](BlueZManager& m, PeripheralManagerDelegate& d) {
        d.peripheralManagerDidOpenL2CAPChannel(m, channel, std::nullopt);
      });
      continue;
    }
    int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK) break;
    if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
    // Out of descriptors or memory, say: report it and listen again shortly instead of spinning.
    Error failure = Error::posix(error);
    deliver([failure](BlueZManager& m, PeripheralManagerDelegate& d) {
      d.peripheralManagerDidOpenL2CAPChannel(m, nullptr, failure);
    });
    bus_->postAfter(std::chrono::milliseconds(100), [weak = weak_from_this(), psm] {
      if (auto self = weak.lock()) self->awaitChannel(psm);
    });
    return;
  }
  awaitChannel(psm);
}

void Core::unpublish(std::uint16_t psm) { channelListeners_.erase(psm); }

void Core::closeListeners() { channelListeners_.clear(); }

}  // namespace

PeripheralManagerFactory blueZPeripheralManagerFactory(BlueZOptions options) {
  return [options = std::move(options)](std::weak_ptr<PeripheralManagerDelegate> delegate,
                                        std::shared_ptr<SerialQueue> deliveryQueue) {
    auto manager = std::make_shared<BlueZManager>(std::move(deliveryQueue), std::move(delegate));
    manager->begin(options);
    return std::shared_ptr<PeripheralManager>(manager);
  };
}

}  // namespace lq::bluetooth
