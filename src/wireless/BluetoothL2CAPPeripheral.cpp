#include "wireless/BluetoothL2CAPPeripheral.h"

namespace lq {

void BluetoothL2CAPPeripheral::start(std::uint16_t inputPort, Bytes fingerprint) {
  std::lock_guard lock(mutex_);
  state_.running = true;
  state_.inputPort = inputPort;
  state_.fingerprint = std::move(fingerprint);
}

void BluetoothL2CAPPeripheral::setPairingPort(std::optional<std::uint16_t> port) {
  std::lock_guard lock(mutex_);
  state_.pairingPort = port;
}

void BluetoothL2CAPPeripheral::stop() {
  std::lock_guard lock(mutex_);
  state_.running = false;
  state_.inputPort.reset();
  state_.pairingPort.reset();
}

BluetoothL2CAPPeripheral::Snapshot BluetoothL2CAPPeripheral::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

}  // namespace lq
