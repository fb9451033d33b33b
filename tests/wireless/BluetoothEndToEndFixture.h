#pragma once
// The wireless side with the Bluetooth Labs switch on and the real peripheral and relays, over
// a scripted manager that accepts every request (powered on, PSMs from 0x80). Its channels are
// AF_UNIX SOCK_SEQPACKET pairs: the test App speaks TLS over its end, through the relay, to
// the runtime's 127.0.0.1 listeners. Used by the Bluetooth end-to-end tests and the benchmark.

#include <thread>

#include "WirelessEndToEndFixture.h"
#include "platform/bluetooth/testing/FakePeripheralManager.h"
#include "wireless/BluetoothL2CAPPeripheral.h"
#include "wireless/BluetoothL2CAPProfile.h"
#include "wireless/HelperBluetoothLabs.h"

namespace lq::testing {

class BluetoothEndToEndFixture : public WirelessEndToEndFixture {
 public:
  using Channel = BluetoothL2CAPProfile::Channel;

  BluetoothEndToEndFixture() {
    bluetoothDefaults_->setBool(HelperBluetoothLabs::key, true);
    BluetoothL2CAPPeripheral::Environment environment;
    environment.mainQueue = main_.queue();
    environment.makeManager = [managers = managers_](auto delegate, auto queue) {
      return managers->factory()(std::move(delegate), std::move(queue));
    };
    peripheral_ = BluetoothL2CAPPeripheral::make(environment);
    bluetooth_ = peripheral_;
  }

  // The peripheral's state, read on the main queue.
  BluetoothL2CAPPeripheral::Snapshot peripheralState() {
    BluetoothL2CAPPeripheral::Snapshot snapshot;
    main_.queue()->sync([&] { snapshot = peripheral_->snapshot(); });
    return snapshot;
  }

  // Waits until `channel` is published; its PSM, or 0 after the time-out.
  std::uint16_t waitForPublished(Channel channel, Timeout timeout = kDefaultTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto s = peripheralState();
      std::uint16_t psm = channel == Channel::input ? s.inputPSM : s.pairingPSM;
      if (psm != 0 || std::chrono::steady_clock::now() > deadline) return psm;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // The App reads the channel record (as BlueZ would pass the read on).
  Bytes readRecord() {
    auto manager = managers_->latest();
    if (!manager) return {};
    auto id = manager->read(BluetoothL2CAPProfile::channels(), 0);
    main_.queue()->sync([] {});
    auto response = manager->response(id);
    return response ? response->value : Bytes{};
  }

  Bytes helperFingerprint() const {
    return ProductionTLSIdentityManager::canonicalPeerFingerprint(helperIdentity().certificateDER()).value();
  }

  // What the App does: read the record, check the helper's fingerprint, take the PSM of
  // `channel`; nothing when the record does not let it.
  std::optional<std::uint16_t> psmFromRecord(Channel channel) {
    return BluetoothL2CAPProfile::psmToOpen(readRecord(), channel, helperFingerprint());
  }

  // The App opens a channel on `psm`; the App's end (-1 when none could be made).
  int openChannel(std::uint16_t psm) {
    auto manager = managers_->latest();
    return manager ? manager->openChannel(psm) : -1;
  }

  std::shared_ptr<bluetooth::testing::FakePeripheralManagers> managers_ =
      std::make_shared<bluetooth::testing::FakePeripheralManagers>(
          bluetooth::testing::FakePeripheralOptions{.autoPowerOn = true, .autoComplete = true});
  std::shared_ptr<BluetoothL2CAPPeripheral> peripheral_;
};

}  // namespace lq::testing
