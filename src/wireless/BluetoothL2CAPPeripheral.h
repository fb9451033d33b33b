#pragma once
// The helper's Bluetooth LE peripheral. It advertises one primary GATT service, answers reads
// of its one characteristic with the 38-byte channel record (the PSMs of the input and pairing
// channels and the helper's fingerprint), publishes those two L2CAP channels without
// link-layer encryption, and hands every channel an App opens to a relay that pipes it to the
// loopback TLS listener of that channel (at most 4 relays live at once). The TLS connection
// inside is the link's only protection; the peripheral never looks inside it.
//
// The runtime drives it: start with the loopback input listener's port and the helper's
// fingerprint, the loopback pairing listener's port while a pairing window is open, stop.
//
// Setup runs step by step as the manager reports: powered on, add the service, publish the
// input channel, advertise, publish the pairing channel. A failed step is retried after
// 0.5, 1, 2, 5, 15 s and then every 30 s; only a successful advertising start resets the
// series. Leaving the powered-on state clears the setup and closes every relay; it starts again
// from the service at the next powered on.
//
// Threads: all state lives on the main queue. The public operations may be called from any
// thread and run there, in call order; the manager delivers its events there; retries are
// main-queue work. Relays run on their own queue and report their end here. Events of a
// manager that is no longer the current one are ignored (a channel it opens is closed at
// once); the retry and the relays' close callbacks hold the peripheral weakly.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "platform/Bytes.h"
#include "platform/SerialQueue.h"
#include "platform/Uuid.h"
#include "platform/bluetooth/PeripheralManager.h"
#include "wireless/BluetoothTLSRelay.h"

namespace lq {

// What the runtime calls. Every operation may be called from any thread; calls take effect in
// the order they are made.
class BluetoothL2CAPPeripheralControlling {
 public:
  virtual ~BluetoothL2CAPPeripheralControlling() = default;
  // Publishes the input channel, relayed to the loopback input listener at `inputPort`, and
  // announces the helper's 32-byte canonical fingerprint. Any other length is ignored.
  virtual void start(std::uint16_t inputPort, Bytes fingerprint) = 0;
  // The loopback pairing listener's port; none withdraws the pairing channel.
  virtual void setPairingPort(std::optional<std::uint16_t> port) = 0;
  // Withdraws both channels and the advertisement; the fingerprint is kept.
  virtual void stop() = 0;
};

struct BluetoothL2CAPPeripheralEnvironment {
  using RelayFactory = std::function<std::shared_ptr<BluetoothTLSRelay>(std::shared_ptr<bluetooth::Channel>)>;

  std::shared_ptr<SerialQueue> mainQueue;           // MainQueue::shared()
  bluetooth::PeripheralManagerFactory makeManager;  // the BlueZ backend
  // A relay on the shared relay queue ("Lumiquill.Bluetooth.Relay", made on first use).
  RelayFactory makeRelay;
};

class BluetoothL2CAPPeripheral final : public BluetoothL2CAPPeripheralControlling,
                                       public bluetooth::PeripheralManagerDelegate,
                                       public std::enable_shared_from_this<BluetoothL2CAPPeripheral> {
 public:
  using Environment = BluetoothL2CAPPeripheralEnvironment;

  static constexpr std::size_t kMaximumRelays = 4;
  static constexpr std::array<SerialQueue::Delay, 6> kRecoveryDelays{
      std::chrono::milliseconds(500), std::chrono::seconds(1),  std::chrono::seconds(2),
      std::chrono::seconds(5),        std::chrono::seconds(15), std::chrono::seconds(30)};
  static constexpr std::string_view kLocalName = "Lumiquill";
  static constexpr std::string_view kRelayQueueLabel = "Lumiquill.Bluetooth.Relay";

  // Stopped, with no manager, no ports and an empty fingerprint. Any thread; cannot fail.
  static std::shared_ptr<BluetoothL2CAPPeripheral> make(Environment environment = {});
  ~BluetoothL2CAPPeripheral() override;

  void start(std::uint16_t inputPort, Bytes fingerprint) override;
  void setPairingPort(std::optional<std::uint16_t> port) override;
  void stop() override;

  // The manager's events (main queue).
  void peripheralManagerDidUpdateState(bluetooth::PeripheralManager& manager) override;
  void peripheralManagerDidAddService(bluetooth::PeripheralManager& manager, const Uuid& service,
                                      const std::optional<bluetooth::Error>& error) override;
  void peripheralManagerDidPublishL2CAPChannel(bluetooth::PeripheralManager& manager, std::uint16_t psm,
                                               const std::optional<bluetooth::Error>& error) override;
  void peripheralManagerDidStartAdvertising(bluetooth::PeripheralManager& manager,
                                            const std::optional<bluetooth::Error>& error) override;
  void peripheralManagerDidReceiveRead(bluetooth::PeripheralManager& manager,
                                       const bluetooth::ReadRequest& request) override;
  void peripheralManagerDidOpenL2CAPChannel(bluetooth::PeripheralManager& manager,
                                            std::shared_ptr<bluetooth::Channel> channel,
                                            const std::optional<bluetooth::Error>& error) override;

  // The state, for tests and diagnostics. Main queue.
  struct Snapshot {
    bool stopped = true;
    bool hasManager = false;
    std::optional<std::uint16_t> inputPort;
    std::optional<std::uint16_t> pairingPort;
    std::uint16_t inputPSM = 0;
    std::uint16_t pairingPSM = 0;
    bool publishing = false;
    bool publishingPairing = false;
    bool serviceAdded = false;
    bool serviceReady = false;
    bool advertisingRequested = false;
    int recoveryAttempts = 0;
    bool retryScheduled = false;
    std::size_t relayCount = 0;
    Bytes fingerprint;
  };
  Snapshot snapshot() const;
  // The current manager (main queue); nullptr while stopped.
  const std::shared_ptr<bluetooth::PeripheralManager>& manager() const { return manager_; }

 private:
  struct Private {};

 public:
  explicit BluetoothL2CAPPeripheral(Private, Environment environment);

 private:
  bool isCurrent(const bluetooth::PeripheralManager& manager) const { return manager_.get() == &manager; }
  bool poweredOn() const;
  void publishIfNeeded();
  void advertiseIfReady();
  void scheduleRecovery();
  void cancelRecovery();
  void closeAllRelays();
  void stopOnMain();

  const Environment environment_;

  // Main queue.
  std::shared_ptr<bluetooth::PeripheralManager> manager_;
  std::optional<std::uint16_t> inputPort_;
  std::optional<std::uint16_t> pairingPort_;
  std::uint16_t inputPSM_ = 0;
  std::uint16_t pairingPSM_ = 0;
  bool publishing_ = false;
  bool publishingPairing_ = false;
  bool serviceAdded_ = false;
  bool serviceReady_ = false;
  bool advertisingRequested_ = false;
  int recoveryAttempts_ = 0;
  std::shared_ptr<WorkItem> recoveryWork_;
  std::unordered_map<Uuid, std::shared_ptr<BluetoothTLSRelay>> relays_;
  bool stopped_ = true;
  Bytes fingerprint_;
};

}  // namespace lq
