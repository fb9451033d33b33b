#pragma once
// The Bluetooth LE peripheral as the wireless runtime drives it: started with the loopback
// input listener's port and the helper's fingerprint, told the loopback pairing listener's
// port while a pairing window is open, and stopped.
//
// This machine has no Bluetooth, so the peripheral is for now a minimal object that keeps what
// it was told; the GATT service, the channel record and the L2CAP relay come with the
// Bluetooth peripheral itself.

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/Bytes.h"

namespace lq {

// What the runtime calls. Every operation may be called from any thread; calls take effect in
// the order they are made.
class BluetoothL2CAPPeripheralControlling {
 public:
  virtual ~BluetoothL2CAPPeripheralControlling() = default;
  // Publishes the input channel, relayed to the loopback input listener at `inputPort`, and
  // announces the helper's 32-byte canonical fingerprint.
  virtual void start(std::uint16_t inputPort, Bytes fingerprint) = 0;
  // The loopback pairing listener's port; none withdraws the pairing channel.
  virtual void setPairingPort(std::optional<std::uint16_t> port) = 0;
  // Withdraws both channels and the advertisement; the fingerprint is kept.
  virtual void stop() = 0;
};

class BluetoothL2CAPPeripheral final : public BluetoothL2CAPPeripheralControlling {
 public:
  struct Snapshot {
    bool running = false;
    std::optional<std::uint16_t> inputPort;
    std::optional<std::uint16_t> pairingPort;
    Bytes fingerprint;
    bool operator==(const Snapshot&) const = default;
  };

  void start(std::uint16_t inputPort, Bytes fingerprint) override;
  void setPairingPort(std::optional<std::uint16_t> port) override;
  void stop() override;

  Snapshot snapshot() const;

 private:
  mutable std::mutex mutex_;
  Snapshot state_;
};

}  // namespace lq
