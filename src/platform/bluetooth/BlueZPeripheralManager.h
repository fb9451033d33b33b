#pragma once
// The peripheral manager over BlueZ on the system bus, and L2CAP LE sockets for the channels.
//
// - Service: the GATT application (an ObjectManager root, one GattService1, its
//   GattCharacteristic1 objects with the "read" flag) is exported, then registered with
//   GattManager1.RegisterApplication. Reads (ReadValue, with its "offset" option) go to the
//   delegate and are answered when it responds; request-not-supported and invalid-offset
//   become org.bluez.Error.NotSupported and InvalidOffset, which BlueZ sends as ATT errors 6
//   and 7.
// - Advertising: an LEAdvertisement1 (Type "peripheral", the service UUIDs, the local name)
//   registered with LEAdvertisingManager1.RegisterAdvertisement. BlueZ puts the flags and the
//   UUIDs in the advertising data and the local name in the scan response; data that would
//   not fit a 31-byte legacy packet is refused here (InvalidLength) and never sent. A Release()
//   while the radio is still powered is reported as an advertising error.
// - Channels: one listening socket per published channel from the listener factory (L2CAP LE,
//   dynamic PSM); accepted sockets are the opened channels; unpublishing closes the listener.
// - State: no Bluetooth sockets in the kernel, no system bus, no org.bluez or no adapter is
//   unsupported; the adapter's Powered property (followed through PropertiesChanged and
//   InterfacesAdded/Removed) is powered on or off; BlueZ leaving the bus is resetting (its
//   return is read afresh); an AccessDenied answer is unauthorized. Each change is logged
//   (category "Bluetooth") with one line saying why.
// - Leaving powered on: BlueZ keeps registrations across a power cycle, so the manager itself
//   unregisters the application and the advertisement, unexports them and closes its
//   listeners; the owner starts afresh from adding the service. Dropping the manager does the
//   same and unexports everything.
//
// Threads: all D-Bus and socket work runs on the system bus's thread, which makes only
// asynchronous calls; results reach the delegate on the delivery queue.

#include <functional>
#include <memory>

#include "platform/bluetooth/ChannelListener.h"
#include "platform/bluetooth/PeripheralManager.h"
#include "platform/dbus/SystemBus.h"

namespace lq::bluetooth {

struct BlueZOptions {
  // Opens the bus; the process's shared system bus when empty.
  std::function<Result<std::shared_ptr<dbus::SystemBus>, dbus::BusError>()> openBus;
  // Where channels come from; L2CAP LE listeners when empty.
  std::shared_ptr<ChannelListenerFactory> listeners;
};

// Makes BlueZ-backed managers. Making one touches neither the bus nor the radio until it is
// clear that the kernel has Bluetooth sockets.
PeripheralManagerFactory blueZPeripheralManagerFactory(BlueZOptions options = {});

// The object path under which managers of this process export their objects: for the n-th
// manager, the GATT application at "<prefix><n>/application" (services below it) and the
// advertisement at "<prefix><n>/advertisement".
inline constexpr const char* kBlueZApplicationPathPrefix = "/app/lumiquill/helper/ble";

}  // namespace lq::bluetooth
