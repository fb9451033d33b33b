#pragma once
// BlueZ for tests: python3-dbusmock's bluez5 template on a private system bus, with
// org.bluez.GattManager1 and org.bluez.LEAdvertisingManager1 added to each adapter. Both log
// their calls and refuse a second registration with org.bluez.Error.AlreadyExists; like BlueZ,
// RegisterApplication reads the application's objects (GetManagedObjects) from its caller
// before it replies, and RegisterAdvertisement its properties.
//
// It also plays BlueZ towards the application: reads of a characteristic, the objects and
// properties an application exports, Release of an advertisement. Every call is synchronous,
// from the test's thread, over a connection of its own.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Result.h"
#include "platform/dbus/testing/PrivateSystemBus.h"

namespace sdbus {
class IConnection;
}

namespace lq::bluetooth::testing {

class BluezMock {
 public:
  // Interface → property → its value as text ("true", "peripheral", "[a,b]").
  using Properties = std::map<std::string, std::map<std::string, std::string>>;
  using Objects = std::map<std::string, Properties>;
  struct Call {
    std::string method;
    std::string path;  // the first argument
  };

  // Starts the template on `bus` and waits (at most `timeout`) for org.bluez.
  explicit BluezMock(const dbus::testing::PrivateSystemBus& bus,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~BluezMock();

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // Adds adapter "hciN" (powered) with both managers. With `denyRegistration`, GATT and
  // advertising registrations are refused with AccessDenied. Returns its path.
  std::string addAdapter(const std::string& name = "hci0", bool denyRegistration = false);
  void removeAdapter(const std::string& name = "hci0");
  void setPowered(bool powered, const std::string& name = "hci0");
  // GattManager1 and LEAdvertisingManager1 calls on the adapter, oldest first.
  std::vector<Call> calls(const std::string& name = "hci0");
  // Ends the mock at once (SIGKILL), as a crash would; restart() starts a fresh one without
  // adapters.
  void kill();
  bool restart();

  // An application's objects and properties at `owner` (a unique bus name). Throws the D-Bus
  // error when there are none.
  Objects managedObjects(const std::string& owner, const std::string& root);
  Properties properties(const std::string& owner, const std::string& path, const std::string& interface);
  // As BlueZ (from the mock's own connection, through adapter `name`): ReadValue with the
  // "offset" option, giving the value or the D-Bus error name; Release() on an advertisement,
  // giving the D-Bus error name when it failed.
  Result<Bytes, std::string> readValue(const std::string& owner, const std::string& characteristic,
                                       std::uint16_t offset, const std::string& name = "hci0");
  std::optional<std::string> release(const std::string& owner, const std::string& advertisement,
                                     const std::string& name = "hci0");
  // The same read from the test's own connection: a client that is not BlueZ.
  Result<Bytes, std::string> readValueAsStranger(const std::string& owner, const std::string& characteristic);

 private:
  bool launch(std::chrono::milliseconds timeout);

  const dbus::testing::PrivateSystemBus& bus_;
  dbus::testing::ChildProcess process_;
  std::unique_ptr<sdbus::IConnection> client_;
  std::string error_;
};

}  // namespace lq::bluetooth::testing
