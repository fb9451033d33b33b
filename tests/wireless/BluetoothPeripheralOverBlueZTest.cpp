// The peripheral over the real BlueZ backend, against python3-dbusmock's BlueZ on a private
// dbus-daemon (AF_UNIX listeners in place of L2CAP ones): what BlueZ sees exported and
// registered, the reads it passes on, and how registrations follow power, a BlueZ restart and
// stop().

#include <gtest/gtest.h>

#include <thread>

#include "WirelessEndToEndFixture.h"
#include "platform/bluetooth/BlueZPeripheralManager.h"
#include "platform/bluetooth/testing/BluezMock.h"
#include "platform/bluetooth/testing/ChannelPair.h"
#include "wireless/BluetoothL2CAPPeripheral.h"
#include "wireless/BluetoothL2CAPProfile.h"

namespace lq {
namespace {

using namespace std::chrono_literals;
using bluetooth::testing::BluezMock;
using Calls = std::vector<std::string>;

const Bytes kFingerprint(32, 0x4e);

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class BluetoothPeripheralOverBlueZTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bus_.ok()) GTEST_SKIP() << "no private bus: " << bus_.error();
    mock_ = std::make_unique<BluezMock>(bus_);
    if (!mock_->ok()) GTEST_SKIP() << mock_->error();
    mock_->addAdapter();
    auto connection = dbus::SystemBus::open();
    ASSERT_TRUE(connection) << connection.error().message;
    systemBus_ = *connection;
    bluetooth::BlueZOptions options;
    options.openBus = [bus = systemBus_]() -> Result<std::shared_ptr<dbus::SystemBus>, dbus::BusError> { return bus; };
    options.listeners = std::make_shared<bluetooth::testing::UnixChannelListenerFactory>();
    BluetoothL2CAPPeripheral::Environment environment;
    environment.mainQueue = main_.queue();
    environment.makeManager = bluetooth::blueZPeripheralManagerFactory(options);
    peripheral_ = BluetoothL2CAPPeripheral::make(environment);
  }
  void TearDown() override {
    if (!peripheral_) return;
    peripheral_->stop();
    main_.queue()->sync([] {});
    peripheral_.reset();
  }

  // The adapter's registration calls, as "RegisterApplication <path>".
  Calls calls() {
    Calls out;
    for (const auto& call : mock_->calls()) out.push_back(call.method + " " + call.path);
    return out;
  }
  // Waits until the calls end with `tail`.
  bool callsEndWith(const Calls& tail, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto now = calls();
      if (now.size() >= tail.size() &&
          std::equal(tail.begin(), tail.end(), now.end() - static_cast<std::ptrdiff_t>(tail.size())))
        return true;
      if (std::chrono::steady_clock::now() > deadline) {
        std::string text;
        for (const auto& c : now) text += c + "; ";
        ADD_FAILURE() << "calls so far: " << text;
        return false;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  // Started and fully set up: the application and the advertisement registered.
  void running() {
    peripheral_->start(40001, kFingerprint);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (application_.empty() || advertisement_.empty()) {
      for (const auto& call : mock_->calls()) {
        if (call.method == "RegisterApplication") application_ = call.path;
        if (call.method == "RegisterAdvertisement") advertisement_ = call.path;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the setup did not finish";
      std::this_thread::sleep_for(10ms);
    }
  }
  std::string characteristicPath() {
    auto objects = mock_->managedObjects(systemBus_->uniqueName(), application_);
    for (const auto& [path, interfaces] : objects)
      if (interfaces.count("org.bluez.GattCharacteristic1")) return path;
    return {};
  }

  testing::MainThread main_;
  dbus::testing::PrivateSystemBus bus_;
  std::unique_ptr<BluezMock> mock_;
  std::shared_ptr<dbus::SystemBus> systemBus_;
  std::shared_ptr<BluetoothL2CAPPeripheral> peripheral_;
  std::string application_;
  std::string advertisement_;
};

TEST_F(BluetoothPeripheralOverBlueZTest, BlueZSeesTheServiceTheRecordAndTheAdvertisement) {
  running();
  auto objects = mock_->managedObjects(systemBus_->uniqueName(), application_);
  const std::string service = application_ + "/service0";
  const std::string characteristic = service + "/char0";
  ASSERT_EQ(objects.size(), 2u) << "one service with one characteristic";
  EXPECT_EQ(objects[service]["org.bluez.GattService1"]["UUID"], lower(BluetoothL2CAPProfile::service().string()));
  EXPECT_EQ(objects[service]["org.bluez.GattService1"]["Primary"], "true");
  EXPECT_EQ(objects[characteristic]["org.bluez.GattCharacteristic1"]["UUID"],
            lower(BluetoothL2CAPProfile::channels().string()));
  EXPECT_EQ(objects[characteristic]["org.bluez.GattCharacteristic1"]["Service"], service);
  EXPECT_EQ(objects[characteristic]["org.bluez.GattCharacteristic1"]["Flags"], "[read]");

  auto whole = mock_->readValue(systemBus_->uniqueName(), characteristic, 0);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(*whole, BluetoothL2CAPProfile::encode(0x0080, 0, kFingerprint, true));
  auto atEnd = mock_->readValue(systemBus_->uniqueName(), characteristic, 38);
  ASSERT_TRUE(atEnd) << atEnd.error();
  EXPECT_TRUE(atEnd->empty());
  auto beyond = mock_->readValue(systemBus_->uniqueName(), characteristic, 39);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), "org.bluez.Error.InvalidOffset") << "ATT error 7";

  auto advertisement = mock_->properties(systemBus_->uniqueName(), advertisement_, "org.bluez.LEAdvertisement1");
  auto& fields = advertisement["org.bluez.LEAdvertisement1"];
  EXPECT_EQ(fields["Type"], "peripheral");
  EXPECT_EQ(fields["ServiceUUIDs"], "[" + lower(BluetoothL2CAPProfile::service().string()) + "]");
  EXPECT_EQ(fields["LocalName"], "Lumiquill");
  EXPECT_EQ(fields.size(), 3u) << "nothing else that could overflow a legacy packet";
}

TEST_F(BluetoothPeripheralOverBlueZTest, PowerOffUnregistersBothAndPowerOnRegistersAgain) {
  running();
  mock_->setPowered(false);
  EXPECT_TRUE(callsEndWith({"UnregisterAdvertisement " + advertisement_, "UnregisterApplication " + application_}));
  mock_->setPowered(true);
  EXPECT_TRUE(callsEndWith({"RegisterApplication " + application_, "RegisterAdvertisement " + advertisement_}));
  auto characteristic = characteristicPath();
  ASSERT_FALSE(characteristic.empty());
  auto record = mock_->readValue(systemBus_->uniqueName(), characteristic, 0);
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, BluetoothL2CAPProfile::encode(0x0081, 0, kFingerprint, true)) << "a new PSM after the power cycle";
}

TEST_F(BluetoothPeripheralOverBlueZTest, ARestartedBlueZGetsEverythingRegisteredAgain) {
  running();
  mock_->kill();
  ASSERT_TRUE(mock_->restart());
  mock_->addAdapter();  // a fresh BlueZ that knows nothing of the application
  EXPECT_TRUE(callsEndWith({"RegisterApplication " + application_, "RegisterAdvertisement " + advertisement_}));
}

TEST_F(BluetoothPeripheralOverBlueZTest, StopUnregistersBothAndUnexportsEverything) {
  running();
  peripheral_->stop();
  EXPECT_TRUE(callsEndWith({"UnregisterAdvertisement " + advertisement_, "UnregisterApplication " + application_}));
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    try {
      gone = mock_->managedObjects(systemBus_->uniqueName(), application_).empty();
    } catch (const std::exception&) {
      gone = true;  // not even the root is there
    }
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "nothing stays exported";
}

}  // namespace
}  // namespace lq
