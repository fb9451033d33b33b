// Arbitrary bytes into the App's reading of the Bluetooth channel record. Checks: a record is
// accepted only at its exact length, what is accepted encodes back to the same bytes, and a
// PSM is offered only from an accepted record with the expected fingerprint.

#include <cstddef>
#include <algorithm>
#include <cstdint>

#include "wireless/BluetoothL2CAPProfile.h"

using lq::BluetoothL2CAPProfile;
using lq::ByteView;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteView input(data, size);
  auto record = BluetoothL2CAPProfile::decode(input);
  if (record) {
    if (size != BluetoothL2CAPProfile::kRecordLength) __builtin_trap();
    auto encoded = BluetoothL2CAPProfile::encode(record->inputPSM, record->pairingPSM, record->fingerprint, true);
    if (!std::equal(encoded.begin(), encoded.end(), input.begin(), input.end())) __builtin_trap();
  }
  const std::uint8_t expected[32] = {};
  for (auto channel : {BluetoothL2CAPProfile::Channel::input, BluetoothL2CAPProfile::Channel::pairing}) {
    auto psm = BluetoothL2CAPProfile::psmToOpen(input, channel, ByteView(expected, sizeof expected));
    if (!psm) continue;
    if (!record || *psm == 0) __builtin_trap();
    if (!std::equal(record->fingerprint.begin(), record->fingerprint.end(), expected)) __builtin_trap();
  }
  return 0;
}
