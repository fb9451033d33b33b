// The BlueZ backend against python3-dbusmock's BlueZ on a private dbus-daemon (AF_UNIX
// listeners stand in for L2CAP ones): how it maps BlueZ to states, exports and answers reads
// (from BlueZ only), reports a released advertisement, and publishes channels. The whole peripheral over it is
// tested in the wireless tests.

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "platform/Logger.h"
#include "platform/bluetooth/BlueZPeripheralManager.h"
#include "platform/bluetooth/testing/BluezMock.h"
#include "platform/bluetooth/testing/ChannelPair.h"

namespace lq::bluetooth {
namespace {

using namespace std::chrono_literals;
using testing::BluezMock;
using testing::UnixChannelListenerFactory;

const Uuid kService = Uuid::parse("0000AAAA-0000-1000-8000-00805F9B34FB").value();
const Uuid kCharacteristic = Uuid::parse("0000BBBB-0000-1000-8000-00805F9B34FB").value();

// Writes each event as a line ("state powered_on", "added", "added org.bluez.Error.Failed",
// "published 128", "advertising", "opened 128", "read 38") and answers reads with a 10-byte
// value from the request's offset (beyond it: invalid offset; offset 99: not supported).
class RecordingDelegate final : public PeripheralManagerDelegate {
 public:
  void peripheralManagerDidUpdateState(PeripheralManager& manager) override {
    note("state " + std::string(managerStateName(manager.state())));
  }
  void peripheralManagerDidAddService(PeripheralManager&, const Uuid&, const std::optional<Error>& error) override {
    note("added" + suffix(error));
  }
  void peripheralManagerDidPublishL2CAPChannel(PeripheralManager&, std::uint16_t psm,
                                               const std::optional<Error>& error) override {
    note("published " + std::to_string(psm) + suffix(error));
  }
  void peripheralManagerDidStartAdvertising(PeripheralManager&, const std::optional<Error>& error) override {
    note("advertising" + suffix(error));
  }
  void peripheralManagerDidReceiveRead(PeripheralManager& manager, const ReadRequest& request) override {
    note("read " + std::to_string(request.offset));
    const Bytes value{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    if (request.offset == 99)
      manager.respond(request, AttResult::requestNotSupported, {});
    else if (request.offset > value.size())
      manager.respond(request, AttResult::invalidOffset, {});
    else
      manager.respond(request, AttResult::success,
                      Bytes(value.begin() + static_cast<std::ptrdiff_t>(request.offset), value.end()));
  }
  void peripheralManagerDidOpenL2CAPChannel(PeripheralManager&, std::shared_ptr<Channel> channel,
                                            const std::optional<Error>& error) override {
    note("opened " + std::to_string(channel ? channel->psm() : 0) + suffix(error));
    std::lock_guard lock(mutex_);
    channels_.push_back(std::move(channel));
  }

  // Waits until `line` has been noted since the last wait that found it.
  bool waitFor(const std::string& line, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      auto it = std::find(lines_.begin() + static_cast<std::ptrdiff_t>(consumed_), lines_.end(), line);
      if (it == lines_.end()) return false;
      consumed_ = static_cast<std::size_t>(it - lines_.begin()) + 1;
      return true;
    });
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& l : lines_) out += l + "; ";
    return out;
  }

 private:
  static std::string suffix(const std::optional<Error>& error) { return error ? " " + error->domain : ""; }
  void note(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::size_t consumed_ = 0;
  std::vector<std::shared_ptr<Channel>> channels_;
};

// A manager over the BlueZ mock on a private bus, with its events delivered on a queue of
// their own.
class BlueZPeripheralManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bus_.ok()) GTEST_SKIP() << "no private bus: " << bus_.error();
    mock_ = std::make_unique<BluezMock>(bus_);
    if (!mock_->ok()) GTEST_SKIP() << mock_->error();
    auto connection = dbus::SystemBus::open();
    ASSERT_TRUE(connection) << connection.error().message;
    systemBus_ = *connection;
  }
  void TearDown() override {
    if (manager_) delivery_->sync([this] { manager_.reset(); });
  }

  void makeManager() {
    BlueZOptions options;
    options.openBus = [this]() -> Result<std::shared_ptr<dbus::SystemBus>, dbus::BusError> { return systemBus_; };
    options.listeners = listeners_;
    delivery_->sync([&] { manager_ = blueZPeripheralManagerFactory(options)(delegate_, delivery_); });
  }
  template <class Work>
  void onDelivery(Work work) {
    delivery_->sync([&] { work(*manager_); });
  }
  Service service() const { return Service{kService, true, {Characteristic{kCharacteristic, true, std::nullopt}}}; }

  ScopedLogCapture log_;
  dbus::testing::PrivateSystemBus bus_;
  std::unique_ptr<BluezMock> mock_;
  std::shared_ptr<dbus::SystemBus> systemBus_;
  std::shared_ptr<UnixChannelListenerFactory> listeners_ = std::make_shared<UnixChannelListenerFactory>();
  std::shared_ptr<SerialQueue> delivery_ = makeSerialQueue("test.delivery");
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  std::shared_ptr<PeripheralManager> manager_;
};

TEST(BlueZPeripheralManagerWithoutBluetoothTest, AKernelWithoutBluetoothSocketsIsUnsupportedWithoutTheBus) {
  ScopedLogCapture log;
  auto listeners = std::make_shared<UnixChannelListenerFactory>();
  listeners->setUnavailable(Error::posix(EAFNOSUPPORT));
  int busOpened = 0;
  BlueZOptions options;
  options.listeners = listeners;
  options.openBus = [&busOpened]() -> Result<std::shared_ptr<dbus::SystemBus>, dbus::BusError> {
    ++busOpened;
    return dbus::BusError{"org.freedesktop.DBus.Error.NoServer", "none"};
  };
  auto delivery = makeSerialQueue("test.delivery");
  auto delegate = std::make_shared<RecordingDelegate>();
  std::shared_ptr<PeripheralManager> manager;
  delivery->sync([&] { manager = blueZPeripheralManagerFactory(options)(delegate, delivery); });
  ASSERT_TRUE(delegate->waitFor("state unsupported")) << delegate->text();
  EXPECT_EQ(busOpened, 0);
  EXPECT_TRUE(log.sink().contains("Bluetooth LE state unsupported: this kernel has no Bluetooth sockets (posix(97)"));
  delivery->sync([&] { manager->add(Service{kService, true, {}}); });
  EXPECT_TRUE(delegate->waitFor("added org.bluez.Error.NotReady")) << "requests still complete";
  delivery->sync([&] { manager.reset(); });
}

TEST(BlueZPeripheralManagerWithoutBluetoothTest, NoSystemBusIsUnsupported) {
  ScopedLogCapture log;
  BlueZOptions options;
  options.listeners = std::make_shared<UnixChannelListenerFactory>();
  options.openBus = []() -> Result<std::shared_ptr<dbus::SystemBus>, dbus::BusError> {
    return dbus::BusError{"org.freedesktop.DBus.Error.FileNotFound", "no socket"};
  };
  auto delivery = makeSerialQueue("test.delivery");
  auto delegate = std::make_shared<RecordingDelegate>();
  std::shared_ptr<PeripheralManager> manager;
  delivery->sync([&] { manager = blueZPeripheralManagerFactory(options)(delegate, delivery); });
  ASSERT_TRUE(delegate->waitFor("state unsupported"));
  EXPECT_TRUE(log.sink().contains("the system bus cannot be reached (org.freedesktop.DBus.Error.FileNotFound"));
  delivery->sync([&] { manager.reset(); });
}

TEST_F(BlueZPeripheralManagerTest, StatesFollowTheAdapterAndItsPoweredProperty) {
  makeManager();
  ASSERT_TRUE(delegate_->waitFor("state unsupported")) << "no adapter: " << delegate_->text();
  EXPECT_TRUE(log_.sink().contains("BlueZ has no Bluetooth adapter"));
  mock_->addAdapter();
  ASSERT_TRUE(delegate_->waitFor("state powered_on")) << delegate_->text();
  mock_->setPowered(false);
  ASSERT_TRUE(delegate_->waitFor("state powered_off")) << delegate_->text();
  mock_->setPowered(true);
  ASSERT_TRUE(delegate_->waitFor("state powered_on")) << delegate_->text();
  mock_->removeAdapter();
  ASSERT_TRUE(delegate_->waitFor("state unsupported")) << delegate_->text();
  mock_->kill();
  mock_->restart();
  mock_->addAdapter();
  ASSERT_TRUE(delegate_->waitFor("state powered_on")) << delegate_->text();
  mock_->kill();
  ASSERT_TRUE(delegate_->waitFor("state resetting")) << "BlueZ gone: " << delegate_->text();
  EXPECT_TRUE(log_.sink().contains("Bluetooth LE state resetting: BlueZ left the system bus"));
  mock_->restart();
  mock_->addAdapter();
  ASSERT_TRUE(delegate_->waitFor("state powered_on")) << "read again when it returns: " << delegate_->text();
}

TEST_F(BlueZPeripheralManagerTest, AnAccessDeniedRegistrationIsUnauthorized) {
  mock_->addAdapter("hci0", true);
  makeManager();
  ASSERT_TRUE(delegate_->waitFor("state powered_on")) << delegate_->text();
  onDelivery([&](PeripheralManager& m) { m.add(service()); });
  ASSERT_TRUE(delegate_->waitFor("state unauthorized")) << delegate_->text();
  ASSERT_TRUE(delegate_->waitFor("added org.freedesktop.DBus.Error.AccessDenied")) << delegate_->text();
  EXPECT_TRUE(log_.sink().contains("Bluetooth LE state unauthorized: BlueZ refused the GATT application"));
}

TEST_F(BlueZPeripheralManagerTest, ReadsReachTheDelegateWithTheirOffsetAndItsAnswersReachBlueZ) {
  mock_->addAdapter();
  makeManager();
  ASSERT_TRUE(delegate_->waitFor("state powered_on"));
  onDelivery([&](PeripheralManager& m) { m.add(service()); });
  ASSERT_TRUE(delegate_->waitFor("added")) << delegate_->text();
  std::string root;
  for (const auto& call : mock_->calls())
    if (call.method == "RegisterApplication") root = call.path;
  ASSERT_FALSE(root.empty());
  auto objects = mock_->managedObjects(systemBus_->uniqueName(), root);
  std::string characteristic;
  for (const auto& [path, interfaces] : objects)
    if (interfaces.count("org.bluez.GattCharacteristic1")) characteristic = path;
  ASSERT_FALSE(characteristic.empty());

  auto whole = mock_->readValue(systemBus_->uniqueName(), characteristic, 0);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(*whole, (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  auto tail = mock_->readValue(systemBus_->uniqueName(), characteristic, 7);
  ASSERT_TRUE(tail);
  EXPECT_EQ(*tail, (Bytes{7, 8, 9}));
  EXPECT_TRUE(delegate_->waitFor("read 7"));
  auto beyond = mock_->readValue(systemBus_->uniqueName(), characteristic, 11);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), "org.bluez.Error.InvalidOffset");
  auto unsupported = mock_->readValue(systemBus_->uniqueName(), characteristic, 99);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error(), "org.bluez.Error.NotSupported");

  // Only BlueZ may read: another client of the bus is refused without reaching the delegate.
  auto stranger = mock_->readValueAsStranger(systemBus_->uniqueName(), characteristic);
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error(), "org.bluez.Error.NotPermitted");
  EXPECT_TRUE(log_.sink().contains("Bluetooth LE refused a read from :"));
}

TEST_F(BlueZPeripheralManagerTest, AReleaseWhilePoweredIsAnAdvertisingError) {
  mock_->addAdapter();
  makeManager();
  ASSERT_TRUE(delegate_->waitFor("state powered_on"));
  onDelivery([&](PeripheralManager& m) { m.startAdvertising({{kService}, "Lumiquill"}); });
  ASSERT_TRUE(delegate_->waitFor("advertising")) << delegate_->text();
  std::string advertisement;
  for (const auto& call : mock_->calls())
    if (call.method == "RegisterAdvertisement") advertisement = call.path;
  ASSERT_FALSE(advertisement.empty());
  EXPECT_EQ(mock_->release(systemBus_->uniqueName(), advertisement), std::nullopt);
  ASSERT_TRUE(delegate_->waitFor("advertising org.bluez.Error.Failed")) << delegate_->text();

  // Too long for a legacy packet: refused here, never sent to BlueZ.
  auto registrations = mock_->calls().size();
  onDelivery([&](PeripheralManager& m) { m.startAdvertising({{kService}, std::string(30, 'x')}); });
  ASSERT_TRUE(delegate_->waitFor("advertising org.bluez.Error.InvalidLength")) << delegate_->text();
  EXPECT_EQ(mock_->calls().size(), registrations);
}

TEST_F(BlueZPeripheralManagerTest, PublishedChannelsAreListenedForUntilUnpublished) {
  mock_->addAdapter();
  makeManager();
  ASSERT_TRUE(delegate_->waitFor("state powered_on"));
  onDelivery([&](PeripheralManager& m) { m.publishL2CAPChannel(false); });
  ASSERT_TRUE(delegate_->waitFor("published 128")) << delegate_->text();
  EXPECT_FALSE(listeners_->lastListenRequiredEncryption());
  int app = listeners_->connect(0x80);
  ASSERT_GE(app, 0);
  ASSERT_TRUE(delegate_->waitFor("opened 128")) << delegate_->text();
  onDelivery([&](PeripheralManager& m) { m.unpublishL2CAPChannel(0x80); });
  delivery_->sync([] {});
  // The unpublish runs on the bus's thread: wait until the listener has gone.
  int late = -1;
  for (int i = 0; i < 100 && (late = listeners_->connect(0x80)) >= 0; ++i) {
    ::close(late);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_LT(late, 0) << "nothing listens on an unpublished PSM";
  ::close(app);

  mock_->setPowered(false);
  ASSERT_TRUE(delegate_->waitFor("state powered_off"));
  onDelivery([&](PeripheralManager& m) { m.publishL2CAPChannel(false); });
  EXPECT_TRUE(delegate_->waitFor("published 0 org.bluez.Error.NotReady"));
}

}  // namespace
}  // namespace lq::bluetooth
