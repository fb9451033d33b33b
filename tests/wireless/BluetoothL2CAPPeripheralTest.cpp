// The peripheral on the scripted manager and virtual time: the setup steps and their order,
// the power states, reads of the channel record, the channels and the limit of 4 relays, the
// back-off, stop and start, and events of a manager that is no longer the current one.

#include <gtest/gtest.h>

#include "platform/Logger.h"
#include "platform/bluetooth/testing/FakePeripheralManager.h"
#include "platform/bluetooth/testing/ScriptedChannel.h"
#include "platform/net/testing/ScriptedConnection.h"
#include "platform/testing/VirtualTime.h"
#include "wireless/BluetoothL2CAPPeripheral.h"
#include "wireless/BluetoothL2CAPProfile.h"

namespace lq {
namespace {

using namespace std::chrono_literals;
using bluetooth::AttResult;
using bluetooth::ManagerState;
using bluetooth::testing::FakePeripheralManager;
using bluetooth::testing::FakePeripheralManagers;
using bluetooth::testing::ScriptedChannel;
using net::testing::ScriptedConnection;

constexpr std::uint16_t kInputPort = 40001;
constexpr std::uint16_t kPairingPort = 40002;

Bytes fingerprint(std::uint8_t fill) { return Bytes(32, fill); }

class BluetoothL2CAPPeripheralTest : public ::testing::Test {
 protected:
  BluetoothL2CAPPeripheralTest() {
    BluetoothL2CAPPeripheral::Environment environment;
    environment.mainQueue = main_;
    environment.makeManager = managers_.factory();
    environment.makeRelay = [this](std::shared_ptr<bluetooth::Channel> channel) {
      auto connection = std::make_shared<ScriptedConnection>();
      connections_.push_back(connection);
      return BluetoothTLSRelay::make(std::move(channel),
                                     {relayQueue_, main_, [this, connection](net::Endpoint e, net::Parameters) {
                                        relayTargets_.push_back(std::get<net::HostPort>(e).port);
                                        return connection;
                                      }});
    };
    peripheral_ = BluetoothL2CAPPeripheral::make(environment);
  }

  void run() { scheduler_.runUntilIdle(); }
  std::shared_ptr<FakePeripheralManager> manager() const { return managers_.latest(); }
  BluetoothL2CAPPeripheral::Snapshot state() const { return peripheral_->snapshot(); }

  // The stages logged since the last call ("peripheral.service_added", "… error" when failed).
  std::vector<std::string> stages() {
    std::vector<std::string> out;
    for (const auto& m : log_.sink().messages()) {
      auto stage = m.substr(m.find("stage=") + 6);
      auto result = stage.substr(stage.find(" result=") + 8);
      stage = stage.substr(0, stage.find(" result="));
      out.push_back(result == "ok" ? stage : stage + " error");
    }
    log_.sink().clear();
    return out;
  }
  std::size_t count(const std::vector<std::string>& calls, const std::string& call) {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
  }

  void started(std::uint8_t fill = 0xa1) {
    peripheral_->start(kInputPort, fingerprint(fill));
    run();
  }
  // Started, powered on, service added, input channel published on `psm`, advertising.
  void running(std::uint16_t psm = 0x0080) {
    started();
    manager()->setState(ManagerState::poweredOn);
    run();
    manager()->completeAdd();
    run();
    manager()->completePublish(psm);
    run();
    manager()->completeAdvertising();
    run();
    stages();
  }
  // Opens a scripted channel on `psm` (a relay when accepted).
  std::shared_ptr<ScriptedChannel> open(std::uint16_t psm, std::shared_ptr<FakePeripheralManager> through = nullptr) {
    auto channel = std::make_shared<ScriptedChannel>(psm);
    (through ? through : manager())->openChannel(psm, std::nullopt, channel);
    run();
    return channel;
  }
  // Reads the channel record at `offset`; the response.
  FakePeripheralManager::Response read(std::size_t offset = 0, const Uuid& uuid = BluetoothL2CAPProfile::channels()) {
    auto id = manager()->read(uuid, offset);
    run();
    auto response = manager()->response(id);
    EXPECT_TRUE(response) << "the read was not answered";
    return response.value_or(FakePeripheralManager::Response{AttResult::unlikelyError, {}});
  }

  ScopedLogCapture log_;
  testing::VirtualScheduler scheduler_;
  std::shared_ptr<testing::VirtualQueue> main_ = scheduler_.makeMainQueue();
  std::shared_ptr<testing::VirtualQueue> relayQueue_ = scheduler_.makeQueue("Lumiquill.Bluetooth.Relay");
  FakePeripheralManagers managers_;
  std::vector<std::shared_ptr<ScriptedConnection>> connections_;
  std::vector<std::uint16_t> relayTargets_;
  std::shared_ptr<BluetoothL2CAPPeripheral> peripheral_;
};

TEST_F(BluetoothL2CAPPeripheralTest, SetupGoesServiceInputChannelAdvertisingThenPairingChannel) {
  EXPECT_TRUE(state().stopped);
  EXPECT_FALSE(state().hasManager);
  started();
  ASSERT_EQ(managers_.count(), 1u);
  EXPECT_TRUE(manager()->calls().empty()) << "waiting for power";
  EXPECT_EQ(stages(), std::vector<std::string>{"peripheral.start_requested"});

  manager()->setState(ManagerState::poweredOn);
  run();
  EXPECT_EQ(stages(), (std::vector<std::string>{"peripheral.state.powered_on", "peripheral.profile.s0_tls_only",
                                                "peripheral.service_add_requested"}));
  ASSERT_EQ(manager()->services().size(), 1u);
  const auto service = manager()->services()[0];
  EXPECT_EQ(service.uuid, BluetoothL2CAPProfile::service());
  EXPECT_TRUE(service.primary);
  ASSERT_EQ(service.characteristics.size(), 1u);
  EXPECT_EQ(service.characteristics[0].uuid, BluetoothL2CAPProfile::channels());
  EXPECT_TRUE(service.characteristics[0].readable);
  EXPECT_FALSE(service.characteristics[0].value) << "every read reaches the peripheral";

  manager()->completeAdd();
  run();
  EXPECT_EQ(stages(), (std::vector<std::string>{"peripheral.service_added", "peripheral.input_publish_requested"}));
  EXPECT_EQ(manager()->publishRequests(), std::vector<bool>{false}) << "published without encryption";

  manager()->completePublish(0x0080);
  run();
  EXPECT_EQ(stages(), std::vector<std::string>{"peripheral.input_published"});
  ASSERT_EQ(manager()->advertisements().size(), 1u) << "advertising begins once the input channel is published";
  EXPECT_EQ(manager()->advertisements()[0].serviceUUIDs, std::vector<Uuid>{BluetoothL2CAPProfile::service()});
  EXPECT_EQ(manager()->advertisements()[0].localName, "Lumiquill");
  EXPECT_EQ(manager()->publishRequests().size(), 1u) << "no pairing channel without a pairing port";

  manager()->completeAdvertising();
  peripheral_->setPairingPort(kPairingPort);
  run();
  EXPECT_EQ(stages(),
            (std::vector<std::string>{"peripheral.advertising_started", "peripheral.pairing_publish_requested"}));
  manager()->completePublish(0x0081);
  run();
  EXPECT_EQ(stages(), std::vector<std::string>{"peripheral.pairing_published"});
  EXPECT_EQ(manager()->advertisements().size(), 1u) << "the pairing channel does not change the advertising";
  EXPECT_EQ(read().value, BluetoothL2CAPProfile::encode(0x0080, 0x0081, fingerprint(0xa1), true));
}

TEST_F(BluetoothL2CAPPeripheralTest, ReadsAnswerTheRecordOfTheMomentFromTheirOffset) {
  started();
  manager()->setState(ManagerState::poweredOn);
  run();
  manager()->completeAdd();
  run();
  stages();
  // Service ready, input channel not yet published.
  auto early = read();
  EXPECT_EQ(early.result, AttResult::success);
  EXPECT_EQ(early.value, BluetoothL2CAPProfile::encode(0, 0, fingerprint(0xa1), true));
  EXPECT_EQ(stages(), std::vector<std::string>{"peripheral.metadata_read_input_unavailable"});
  EXPECT_FALSE(BluetoothL2CAPProfile::psmToOpen(early.value, BluetoothL2CAPProfile::Channel::input, fingerprint(0xa1)))
      << "the App does not open an input channel from it";

  manager()->completePublish(0x0085);
  run();
  stages();
  const Bytes record = BluetoothL2CAPProfile::encode(0x0085, 0, fingerprint(0xa1), true);
  struct Row {
    std::size_t offset;
    Uuid characteristic;
    AttResult result;
    Bytes value;
  };
  const Row rows[] = {
      {0, BluetoothL2CAPProfile::channels(), AttResult::success, record},
      {6, BluetoothL2CAPProfile::channels(), AttResult::success, fingerprint(0xa1)},
      {38, BluetoothL2CAPProfile::channels(), AttResult::success, {}},
      {39, BluetoothL2CAPProfile::channels(), AttResult::invalidOffset, {}},
      {0, BluetoothL2CAPProfile::encryptionGate(), AttResult::requestNotSupported, {}},
      {0, BluetoothL2CAPProfile::service(), AttResult::requestNotSupported, {}},
  };
  for (const Row& row : rows) {
    auto response = read(row.offset, row.characteristic);
    EXPECT_EQ(response.result, row.result) << row.offset;
    EXPECT_EQ(response.value, row.value) << row.offset;
  }
  EXPECT_EQ(static_cast<int>(AttResult::requestNotSupported), 6);
  EXPECT_EQ(static_cast<int>(AttResult::invalidOffset), 7);
  EXPECT_EQ(count(stages(), "peripheral.metadata_read_input_ready"), 4u) << "only reads of the record are logged";
}

TEST_F(BluetoothL2CAPPeripheralTest, AFingerprintOfAnyOtherLengthChangesNothingAndLogsNothing) {
  for (std::size_t length : {31u, 33u, 0u}) {
    peripheral_->start(kInputPort, Bytes(length, 1));
    run();
  }
  EXPECT_EQ(managers_.count(), 0u);
  EXPECT_TRUE(state().stopped);
  EXPECT_TRUE(log_.sink().records().empty());

  running();
  peripheral_->start(kInputPort + 5, Bytes(33, 1));
  run();
  EXPECT_EQ(state().inputPort, kInputPort) << "a running peripheral stays as it was";
  EXPECT_EQ(state().fingerprint, fingerprint(0xa1));
  EXPECT_TRUE(stages().empty());
}

// Each row: a state other than powered on. It is logged by name and handled like powered off.
TEST_F(BluetoothL2CAPPeripheralTest, EveryStateButPoweredOnClearsTheSetupClosesRelaysAndRetriesNothing) {
  const std::pair<ManagerState, const char*> rows[] = {
      {ManagerState::poweredOff, "powered_off"},    {ManagerState::unknown, "unknown"},
      {ManagerState::resetting, "resetting"},       {ManagerState::unsupported, "unsupported"},
      {ManagerState::unauthorized, "unauthorized"}, {static_cast<ManagerState>(42), "future"},
  };
  running();
  for (const auto& [value, name] : rows) {
    SCOPED_TRACE(name);
    peripheral_->setPairingPort(kPairingPort);
    run();
    auto callsBefore = manager()->calls();
    auto first = open(state().inputPSM);
    auto second = open(state().inputPSM);
    ASSERT_EQ(state().relayCount, 2u);
    stages();

    manager()->setState(value);
    run();
    auto logged = stages();
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged[0], std::string("peripheral.state.") + name);
    EXPECT_EQ(count(logged, "relay.closed.owner_closed"), 2u);
    EXPECT_TRUE(first->isClosed() && second->isClosed());
    auto s = state();
    EXPECT_EQ(s.relayCount, 0u);
    EXPECT_EQ(s.inputPSM, 0);
    EXPECT_EQ(s.pairingPSM, 0);
    EXPECT_FALSE(s.serviceAdded || s.serviceReady || s.publishing || s.advertisingRequested || s.retryScheduled);
    EXPECT_TRUE(s.hasManager);
    EXPECT_EQ(s.inputPort, kInputPort) << "ports and fingerprint stay";
    EXPECT_EQ(manager()->calls(), callsBefore) << "nothing is unpublished or removed";
    manager()->completePublish(0, bluetooth::Error::posix(EIO));  // a late failure
    run();
    scheduler_.advance(60s);
    EXPECT_EQ(manager()->calls(), callsBefore) << "nothing is retried until powered on";

    // Powered on again: the whole setup from the service, with new PSMs.
    manager()->setState(ManagerState::poweredOn);
    run();
    EXPECT_EQ(manager()->calls().back(), "add");
    manager()->completeAdd();
    run();
    manager()->completePublish(0x0090);
    run();
    manager()->completeAdvertising();
    manager()->completePublish(0x0091);
    run();
    EXPECT_EQ(read().value, BluetoothL2CAPProfile::encode(0x0090, 0x0091, fingerprint(0xa1), true));
    stages();
  }
}

TEST_F(BluetoothL2CAPPeripheralTest, RetriesBackOffThenResetOnlyAfterAdvertisingStarts) {
  started();
  manager()->setState(ManagerState::poweredOn);
  run();
  manager()->completeAdd();
  run();
  auto publishes = [this] { return manager()->publishRequests().size(); };
  // The input publish fails again and again (a PSM of 0 counts as a failure).
  const std::chrono::microseconds expected[] = {500ms, 1s, 2s, 5s, 15s, 30s, 30s};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    std::size_t before = publishes();
    if (i == 3)
      manager()->completePublish(0);
    else
      manager()->completePublish(0, bluetooth::Error::dbus("org.bluez.Error.Failed", "no"));
    run();
    EXPECT_TRUE(state().retryScheduled);
    scheduler_.advance(expected[i] - 1us);
    EXPECT_EQ(publishes(), before) << "not before the delay";
    scheduler_.advance(1us);
    EXPECT_EQ(publishes(), before + 1) << "the retry goes on where the setup stood";
  }
  EXPECT_EQ(state().recoveryAttempts, 5);
  manager()->completePublish(0x0080);
  run();
  EXPECT_EQ(state().recoveryAttempts, 5) << "a publish success does not reset the series";
  manager()->completeAdvertising();
  run();
  EXPECT_EQ(state().recoveryAttempts, 0);

  // The next failure (the pairing publish) waits 0.5 s again.
  peripheral_->setPairingPort(kPairingPort);
  run();
  std::size_t before = publishes();
  manager()->completePublish(0, bluetooth::Error::posix(EADDRINUSE));
  run();
  scheduler_.advance(500ms - 1us);
  EXPECT_EQ(publishes(), before);
  scheduler_.advance(1us);
  EXPECT_EQ(publishes(), before + 1);
  EXPECT_EQ(manager()->publishRequests().back(), false);
}

TEST_F(BluetoothL2CAPPeripheralTest, FailedServiceAddAndAdvertisingAreLoggedAndRetried) {
  started();
  manager()->setState(ManagerState::poweredOn);
  run();
  stages();
  manager()->completeAdd(bluetooth::Error::dbus("org.bluez.Error.Failed", "no"));
  run();
  EXPECT_EQ(stages(),
            (std::vector<std::string>{"peripheral.service_added error", "peripheral.publication_retry_scheduled"}));
  EXPECT_FALSE(state().serviceAdded);
  scheduler_.advance(500ms);
  EXPECT_EQ(manager()->services().size(), 2u) << "the service is added anew";
  manager()->completeAdd();
  run();
  manager()->completePublish(0x0080);
  run();
  stages();
  manager()->completeAdvertising(bluetooth::Error::dbus("org.bluez.Error.Failed", "released"));
  run();
  EXPECT_EQ(stages(), (std::vector<std::string>{"peripheral.advertising_started error",
                                                "peripheral.publication_retry_scheduled"}));
  EXPECT_FALSE(state().advertisingRequested);
  scheduler_.advance(1s);
  EXPECT_EQ(manager()->advertisements().size(), 2u) << "advertising is asked for again";
  EXPECT_EQ(manager()->publishRequests().size(), 1u) << "the published channel stays";
}

TEST_F(BluetoothL2CAPPeripheralTest, ChannelsGoToTheirListenersAndAtMostFourRelaysLive) {
  running(0x0080);
  peripheral_->setPairingPort(kPairingPort);
  run();
  manager()->completePublish(0x0081);
  run();

  std::vector<std::shared_ptr<ScriptedChannel>> channels;
  for (std::uint16_t psm : {0x0080, 0x0081, 0x0080, 0x0081}) channels.push_back(open(psm));
  run();
  EXPECT_EQ(state().relayCount, 4u);
  EXPECT_EQ(relayTargets_, (std::vector<std::uint16_t>{kInputPort, kPairingPort, kInputPort, kPairingPort}));
  for (const auto& c : channels) EXPECT_TRUE(c->isOpen()) << "each relay opened its channel";

  auto fifth = open(0x0080);
  EXPECT_TRUE(fifth->isClosed()) << "input and pairing channels share the limit of 4";
  EXPECT_EQ(state().relayCount, 4u);

  channels[1]->end(bluetooth::Channel::Stream::input);  // one relay ends
  run();
  EXPECT_EQ(state().relayCount, 3u) << "its entry goes away through its close callback";
  auto sixth = open(0x0080);
  EXPECT_FALSE(sixth->isClosed());
  EXPECT_EQ(state().relayCount, 4u);
}

// Each row: a channel the peripheral must close at once.
TEST_F(BluetoothL2CAPPeripheralTest, ChannelsThatCannotBeRelayedAreClosedAtOnce) {
  running(0x0080);
  auto logged = [this] { return count(stages(), "peripheral.channel_opened"); };

  auto unknownPSM = open(0x0099);
  EXPECT_TRUE(unknownPSM->isClosed()) << "a PSM that matches neither channel";
  EXPECT_EQ(logged(), 1u);

  auto failed = std::make_shared<ScriptedChannel>(0x0080);
  manager()->openChannel(0x0080, bluetooth::Error::posix(ECONNRESET), failed);
  run();
  EXPECT_TRUE(failed->isClosed()) << "opened with an error";
  EXPECT_EQ(stages(), (std::vector<std::string>{"peripheral.channel_opened error"}));

  manager()->openChannel(0x0080, bluetooth::Error::posix(ECONNRESET));
  run();
  EXPECT_EQ(stages(), (std::vector<std::string>{"peripheral.channel_opened error"})) << "no channel: only logged";

  auto pairingWithoutWindow = open(0);
  EXPECT_TRUE(pairingWithoutWindow->isClosed()) << "PSM 0 is never a published channel";

  auto oldManager = manager();
  peripheral_->stop();
  run();
  auto whileStopped = std::make_shared<ScriptedChannel>(0x0080);
  peripheral_->peripheralManagerDidOpenL2CAPChannel(*oldManager, whileStopped, std::nullopt);
  EXPECT_TRUE(whileStopped->isClosed()) << "a channel of a dropped manager";
  EXPECT_EQ(state().relayCount, 0u);
  EXPECT_TRUE(connections_.empty()) << "no relay was made for any of them";
}

TEST_F(BluetoothL2CAPPeripheralTest, APairingPortWithdrawnWhileItsChannelIsPublishedUnpublishesTheNewPSM) {
  running(0x0080);
  peripheral_->setPairingPort(kPairingPort);
  run();
  ASSERT_TRUE(state().publishing && state().publishingPairing);
  peripheral_->setPairingPort(std::nullopt);
  run();
  EXPECT_TRUE(manager()->unpublished().empty()) << "nothing published yet";
  manager()->completePublish(0x0081);
  run();
  EXPECT_EQ(manager()->unpublished(), std::vector<std::uint16_t>{0x0081}) << "unpublished at once";
  EXPECT_EQ(state().pairingPSM, 0);
  EXPECT_EQ(read().value, BluetoothL2CAPProfile::encode(0x0080, 0, fingerprint(0xa1), true));

  // A published pairing channel is withdrawn with its port; its relays keep running.
  peripheral_->setPairingPort(kPairingPort);
  run();
  manager()->completePublish(0x0082);
  run();
  auto pairingRelay = open(0x0082);
  peripheral_->setPairingPort(std::nullopt);
  run();
  EXPECT_EQ(manager()->unpublished().back(), 0x0082);
  EXPECT_FALSE(pairingRelay->isClosed());
  EXPECT_EQ(state().relayCount, 1u);
}

TEST_F(BluetoothL2CAPPeripheralTest, StopWithdrawsEverythingAndStartBuildsANewManager) {
  running(0x0080);
  peripheral_->setPairingPort(kPairingPort);
  run();
  manager()->completePublish(0x0081);
  run();
  auto relay = open(0x0080);
  auto first = manager();
  auto before = first->calls().size();

  peripheral_->stop();
  run();
  auto calls = first->calls();
  EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
            (std::vector<std::string>{"stopAdvertising", "removeAllServices", "unpublish 128", "unpublish 129"}));
  EXPECT_FALSE(first->hasDelegate());
  EXPECT_TRUE(relay->isClosed());
  auto s = state();
  EXPECT_TRUE(s.stopped);
  EXPECT_FALSE(s.hasManager);
  EXPECT_FALSE(s.inputPort || s.pairingPort);
  EXPECT_EQ(s.fingerprint, fingerprint(0xa1)) << "stop keeps the fingerprint";
  EXPECT_TRUE(log_.sink().contains("relay.closed.owner_closed"));

  // Events of the dropped manager change nothing.
  peripheral_->peripheralManagerDidUpdateState(*first);
  peripheral_->peripheralManagerDidPublishL2CAPChannel(*first, 0x0099, std::nullopt);
  peripheral_->peripheralManagerDidAddService(*first, BluetoothL2CAPProfile::service(), std::nullopt);
  EXPECT_EQ(state().inputPSM, 0);
  EXPECT_FALSE(state().serviceReady);

  peripheral_->start(kInputPort, fingerprint(0xb2));
  run();
  ASSERT_EQ(managers_.count(), 2u) << "a new manager";
  manager()->setState(ManagerState::poweredOn);
  run();
  manager()->completeAdd();
  run();
  manager()->completePublish(0x00a0);
  run();
  EXPECT_EQ(read().value, BluetoothL2CAPProfile::encode(0x00a0, 0, fingerprint(0xb2), true));
  EXPECT_EQ(first->calls().size(), calls.size()) << "the old manager is not used again";
}

TEST_F(BluetoothL2CAPPeripheralTest, ASecondStartKeepsTheSetupAndReplacesPortAndFingerprint) {
  running(0x0080);
  auto calls = manager()->calls();
  peripheral_->start(kInputPort + 10, fingerprint(0xc3));
  run();
  EXPECT_EQ(managers_.count(), 1u) << "the manager stays";
  EXPECT_EQ(manager()->calls(), calls) << "nothing is added or published again";
  EXPECT_EQ(read().value, BluetoothL2CAPProfile::encode(0x0080, 0, fingerprint(0xc3), true));
  open(0x0080);
  EXPECT_EQ(relayTargets_, std::vector<std::uint16_t>{kInputPort + 10}) << "later channels go to the new port";
}

}  // namespace
}  // namespace lq
