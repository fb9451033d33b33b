#include "wireless/BluetoothL2CAPProfile.h"

#include <algorithm>

namespace lq {

namespace {

const Uuid& parsed(const char* text) {
  // Made once, on first use, and never destroyed.
  return *new Uuid(Uuid::parse(text).value());
}

}  // namespace

const Uuid& BluetoothL2CAPProfile::service() {
  static const Uuid& uuid = parsed("C364FF2D-BA43-4C4E-94EF-8DBF73852890");
  return uuid;
}

const Uuid& BluetoothL2CAPProfile::channels() {
  static const Uuid& uuid = parsed("C364FF2D-BA43-4C4E-94EF-8DBF73852891");
  return uuid;
}

const Uuid& BluetoothL2CAPProfile::encryptionGate() {
  static const Uuid& uuid = parsed("C364FF2D-BA43-4C4E-94EF-8DBF73852892");
  return uuid;
}

Bytes BluetoothL2CAPProfile::encode(std::uint16_t input, std::uint16_t pairing, ByteView fingerprint, bool tlsOnly) {
  if (fingerprint.size() != kFingerprintLength) return {};
  Bytes record;
  record.reserve(kRecordLength);
  BigEndianWriter out(record);
  out.u8(kLayoutVersion);
  out.u16(input);
  out.u16(pairing);
  out.u8(tlsOnly ? kSecurityModeTLSOnly : 0);
  out.bytes(fingerprint);
  return record;
}

std::optional<BluetoothL2CAPProfile::Record> BluetoothL2CAPProfile::decode(ByteView record) {
  if (record.size() != kRecordLength) return std::nullopt;
  BigEndianReader in(record);
  auto version = in.u8();
  auto input = in.u16();
  auto pairing = in.u16();
  auto mode = in.u8();
  auto fingerprint = in.bytes(kFingerprintLength);
  if (!version || *version != kLayoutVersion || !mode || *mode != kSecurityModeTLSOnly || !input || !pairing ||
      !fingerprint)
    return std::nullopt;
  return Record{*input, *pairing, Bytes(fingerprint->begin(), fingerprint->end())};
}

std::optional<std::uint16_t> BluetoothL2CAPProfile::psmToOpen(ByteView record, Channel channel,
                                                              ByteView expectedFingerprint) {
  auto decoded = decode(record);
  if (!decoded) return std::nullopt;
  std::uint16_t psm = channel == Channel::input ? decoded->inputPSM : decoded->pairingPSM;
  if (psm == 0) return std::nullopt;
  if (!std::ranges::equal(decoded->fingerprint, expectedFingerprint)) return std::nullopt;
  return psm;
}

}  // namespace lq
