#include "platform/bluetooth/testing/BluezMock.h"

#include <sdbus-c++/sdbus-c++.h>

#include <thread>

namespace lq::bluetooth::testing {

using dbus::testing::waitForBusName;

namespace {

using namespace std::chrono_literals;

constexpr const char* kMockInterface = "org.freedesktop.DBus.Mock";
constexpr auto kCallTimeout = 5s;

// GattManager1 and LEAdvertisingManager1 as BlueZ behaves towards an application: the caller's
// objects are read before the reply, and a second registration is refused. The caller's name
// is taken from the message dbus-python is dispatching (the mock's code gets no sender).
std::string registerCode(const std::string& slot, const std::string& readBack, bool deny) {
  return std::string("import inspect\n") +
         (deny ? "raise dbus.exceptions.DBusException('access denied', "
                 "name='org.freedesktop.DBus.Error.AccessDenied')\n"
               : "") +
         "if getattr(self, '" + slot +
         "', None):\n"
         "    raise dbus.exceptions.DBusException('Already Exists', name='org.bluez.Error.AlreadyExists')\n"
         "sender = None\n"
         "for frame in inspect.stack():\n"
         "    candidate = frame.frame.f_locals.get('message')\n"
         "    if isinstance(candidate, dbus.lowlevel.MethodCallMessage):\n"
         "        sender = candidate.get_sender()\n"
         "        break\n" +
         readBack + "self." + slot + " = args[0]\n";
}

std::string unregisterCode(const std::string& slot) {
  return "if getattr(self, '" + slot +
         "', None) != args[0]:\n"
         "    raise dbus.exceptions.DBusException('Does Not Exist', name='org.bluez.Error.DoesNotExist')\n"
         "self." +
         slot + " = None\n";
}

std::string text(const sdbus::Variant& value) {
  const std::string type = value.peekValueType();
  if (type == "s") return value.get<std::string>();
  if (type == "o") return value.get<sdbus::ObjectPath>();
  if (type == "b") return value.get<bool>() ? "true" : "false";
  if (type == "q") return std::to_string(value.get<std::uint16_t>());
  if (type == "u") return std::to_string(value.get<std::uint32_t>());
  auto list = [](const auto& items) {
    std::string out = "[";
    for (const auto& item : items) out += (out.size() > 1 ? "," : "") + std::string(item);
    return out + "]";
  };
  if (type == "as") return list(value.get<std::vector<std::string>>());
  if (type == "ao") return list(value.get<std::vector<sdbus::ObjectPath>>());
  return "<" + type + ">";
}

BluezMock::Properties textOf(const std::map<std::string, std::map<std::string, sdbus::Variant>>& interfaces) {
  BluezMock::Properties out;
  for (const auto& [interface, properties] : interfaces)
    for (const auto& [name, value] : properties) out[interface][name] = text(value);
  return out;
}

}  // namespace

BluezMock::BluezMock(const dbus::testing::PrivateSystemBus& bus, std::chrono::milliseconds timeout) : bus_(bus) {
  client_ = bus.connect(error_);
  if (!client_) return;
  launch(timeout);
}

BluezMock::~BluezMock() {
  client_.reset();
  process_.stop();
}

bool BluezMock::launch(std::chrono::milliseconds timeout) {
  process_ = bus_.start({"/usr/bin/python3", "-m", "dbusmock", "--template", "bluez5", "--system"}, "bluez-mock");
  if (!process_.running()) {
    error_ = "cannot start /usr/bin/python3";
    return false;
  }
  if (waitForBusName("org.bluez", timeout)) return true;
  error_ = "org.bluez did not appear on the private bus (python3-dbusmock missing?)";
  return false;
}

std::string BluezMock::addAdapter(const std::string& name, bool denyRegistration) {
  auto bluez = sdbus::createProxy(*client_, "org.bluez", "/org/bluez");
  std::string path;
  bluez->callMethod("AddAdapter")
      .onInterface("org.bluez.Mock")
      .withArguments(name, std::string("Lumiquill test"))
      .storeResultsTo(path);
  using Method = sdbus::Struct<std::string, std::string, std::string, std::string>;
  auto adapter = sdbus::createProxy(*client_, "org.bluez", path);
  const std::string readObjects =
      "self.connection.call_blocking(sender, args[0], 'org.freedesktop.DBus.ObjectManager', 'GetManagedObjects', '', "
      "[])\n";
  const std::string readAdvertisement =
      "self.connection.call_blocking(sender, args[0], 'org.freedesktop.DBus.Properties', 'GetAll', 's', "
      "['org.bluez.LEAdvertisement1'])\n";
  adapter->callMethod("AddMethods")
      .onInterface(kMockInterface)
      .withArguments(std::string("org.bluez.GattManager1"),
                     std::vector<Method>{
                         Method{"RegisterApplication", "oa{sv}", "",
                                registerCode("lq_application", readObjects, denyRegistration)},
                         Method{"UnregisterApplication", "o", "", unregisterCode("lq_application")},
                     });
  adapter->callMethod("AddMethods")
      .onInterface(kMockInterface)
      .withArguments(std::string("org.bluez.LEAdvertisingManager1"),
                     std::vector<Method>{
                         Method{"RegisterAdvertisement", "oa{sv}", "",
                                registerCode("lq_advertisement", readAdvertisement, denyRegistration)},
                         Method{"UnregisterAdvertisement", "o", "", unregisterCode("lq_advertisement")},
                     });
  // What BlueZ asks of an application, sent from the mock's connection (so from BlueZ).
  adapter->callMethod("AddMethods")
      .onInterface(kMockInterface)
      .withArguments(std::string("org.bluez.Mock"),
                     std::vector<Method>{
                         Method{"ForwardReadValue", "soq", "ay",
                                "ret = self.connection.call_blocking(args[0], args[1], "
                                "'org.bluez.GattCharacteristic1', 'ReadValue', 'a{sv}', "
                                "[{'offset': dbus.UInt16(args[2], variant_level=1)}])\n"},
                         Method{"ForwardRelease", "so", "",
                                "self.connection.call_blocking(args[0], args[1], 'org.bluez.LEAdvertisement1', "
                                "'Release', '', [])\n"},
                     });
  return path;
}

void BluezMock::removeAdapter(const std::string& name) {
  auto bluez = sdbus::createProxy(*client_, "org.bluez", "/org/bluez");
  bluez->callMethod("RemoveAdapter").onInterface("org.bluez.Mock").withArguments(name);
}

void BluezMock::setPowered(bool powered, const std::string& name) {
  auto adapter = sdbus::createProxy(*client_, "org.bluez", "/org/bluez/" + name);
  std::map<std::string, sdbus::Variant> changes{{"Powered", sdbus::Variant(powered)}};
  adapter->callMethod("UpdateProperties")
      .onInterface(kMockInterface)
      .withArguments(std::string("org.bluez.Adapter1"), changes);
}

std::vector<BluezMock::Call> BluezMock::calls(const std::string& name) {
  auto adapter = sdbus::createProxy(*client_, "org.bluez", "/org/bluez/" + name);
  std::vector<sdbus::Struct<std::uint64_t, std::string, std::vector<sdbus::Variant>>> log;
  adapter->callMethod("GetCalls").onInterface(kMockInterface).storeResultsTo(log);
  std::vector<Call> out;
  for (const auto& entry : log) {
    const std::string& method = std::get<1>(entry);
    if (method.find("Application") == std::string::npos && method.find("Advertisement") == std::string::npos) continue;
    const auto& arguments = std::get<2>(entry);
    out.push_back({method, arguments.empty() ? std::string() : text(arguments.front())});
  }
  return out;
}

void BluezMock::kill() {
  process_.stop(true);
  auto daemon = sdbus::createProxy(*client_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
  for (int i = 0; i < 250; ++i) {
    bool owned = true;
    daemon->callMethod("NameHasOwner")
        .onInterface("org.freedesktop.DBus")
        .withArguments("org.bluez")
        .storeResultsTo(owned);
    if (!owned) return;
    std::this_thread::sleep_for(20ms);
  }
}

bool BluezMock::restart() { return launch(std::chrono::seconds(10)); }

BluezMock::Objects BluezMock::managedObjects(const std::string& owner, const std::string& root) {
  auto proxy = sdbus::createProxy(*client_, owner, root);
  std::map<sdbus::ObjectPath, std::map<std::string, std::map<std::string, sdbus::Variant>>> objects;
  proxy->callMethod("GetManagedObjects")
      .onInterface("org.freedesktop.DBus.ObjectManager")
      .withTimeout(kCallTimeout)
      .storeResultsTo(objects);
  Objects out;
  for (const auto& [path, interfaces] : objects) out[path] = textOf(interfaces);
  return out;
}

BluezMock::Properties BluezMock::properties(const std::string& owner, const std::string& path,
                                            const std::string& interface) {
  auto proxy = sdbus::createProxy(*client_, owner, path);
  std::map<std::string, sdbus::Variant> values;
  proxy->callMethod("GetAll")
      .onInterface("org.freedesktop.DBus.Properties")
      .withTimeout(kCallTimeout)
      .withArguments(interface)
      .storeResultsTo(values);
  return textOf({{interface, values}});
}

namespace {

// The bytes a call stores, or the name of the D-Bus error it failed with.
template <class Call>
Result<Bytes, std::string> bytesOrError(Call call) {
  std::vector<std::uint8_t> value;
  try {
    call(value);
  } catch (const sdbus::Error& error) {
    return failure(error.getName());
  }
  return Bytes(value.begin(), value.end());
}

}  // namespace

Result<Bytes, std::string> BluezMock::readValue(const std::string& owner, const std::string& characteristic,
                                                std::uint16_t offset, const std::string& name) {
  auto adapter = sdbus::createProxy(*client_, "org.bluez", "/org/bluez/" + name);
  return bytesOrError([&](std::vector<std::uint8_t>& value) {
    adapter->callMethod("ForwardReadValue")
        .onInterface("org.bluez.Mock")
        .withTimeout(kCallTimeout)
        .withArguments(owner, sdbus::ObjectPath(characteristic), offset)
        .storeResultsTo(value);
  });
}

Result<Bytes, std::string> BluezMock::readValueAsStranger(const std::string& owner, const std::string& characteristic) {
  auto proxy = sdbus::createProxy(*client_, owner, characteristic);
  std::map<std::string, sdbus::Variant> options{{"offset", sdbus::Variant(std::uint16_t{0})}};
  return bytesOrError([&](std::vector<std::uint8_t>& value) {
    proxy->callMethod("ReadValue")
        .onInterface("org.bluez.GattCharacteristic1")
        .withTimeout(kCallTimeout)
        .withArguments(options)
        .storeResultsTo(value);
  });
}

std::optional<std::string> BluezMock::release(const std::string& owner, const std::string& advertisement,
                                              const std::string& name) {
  auto adapter = sdbus::createProxy(*client_, "org.bluez", "/org/bluez/" + name);
  try {
    adapter->callMethod("ForwardRelease")
        .onInterface("org.bluez.Mock")
        .withTimeout(kCallTimeout)
        .withArguments(owner, sdbus::ObjectPath(advertisement));
  } catch (const sdbus::Error& error) {
    return error.getName();
  }
  return std::nullopt;
}

}  // namespace lq::bluetooth::testing
