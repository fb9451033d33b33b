#pragma once
// The helper's Bluetooth LE profile: the GATT service the App looks for, its one read-only
// characteristic, and the 38-byte channel record that characteristic answers with. All
// multi-byte fields are big-endian:
//   0  1   layout version, 2
//   1  2   input channel PSM (0: none published)
//   3  2   pairing channel PSM (0: none published)
//   5  1   security mode, 1: TLS only, no link-layer encryption
//   6  32  the helper's canonical fingerprint
// Pure values and functions, safe from any thread.

#include <cstdint>
#include <optional>

#include "platform/Bytes.h"
#include "platform/Uuid.h"

namespace lq {

class BluetoothL2CAPProfile {
 public:
  BluetoothL2CAPProfile() = delete;

  static constexpr std::uint8_t kLayoutVersion = 2;
  static constexpr std::uint8_t kSecurityModeTLSOnly = 1;
  static constexpr std::size_t kRecordLength = 38;
  static constexpr std::size_t kFingerprintLength = 32;
  static constexpr std::size_t kInputPSMOffset = 1;
  static constexpr std::size_t kPairingPSMOffset = 3;

  // The primary service, also the only service UUID advertised.
  static const Uuid& service();
  // The channel-record characteristic, the service's only characteristic.
  static const Uuid& channels();
  // Part of the profile, but not published and never answered.
  static const Uuid& encryptionGate();

  // The record; empty when `fingerprint` is not exactly 32 bytes. The helper always passes
  // `tlsOnly` true (security mode 1; false writes 0).
  static Bytes encode(std::uint16_t input, std::uint16_t pairing, ByteView fingerprint, bool tlsOnly);

  // The App's reading of a record.
  struct Record {
    std::uint16_t inputPSM = 0;
    std::uint16_t pairingPSM = 0;
    Bytes fingerprint;
  };
  enum class Channel { input, pairing };
  // Nothing unless the record is exactly 38 bytes with layout version 2 and security mode 1.
  static std::optional<Record> decode(ByteView record);
  // The PSM the App opens for `channel`: nothing when the record is not accepted, the channel is
  // not available (PSM 0) or the fingerprint is not `expectedFingerprint`.
  static std::optional<std::uint16_t> psmToOpen(ByteView record, Channel channel, ByteView expectedFingerprint);
};

}  // namespace lq
