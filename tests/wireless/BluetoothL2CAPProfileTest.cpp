// The channel record the helper answers with, and the App's rules for reading it.

#include <gtest/gtest.h>

#include "wireless/BluetoothL2CAPProfile.h"

namespace lq {
namespace {

using Channel = BluetoothL2CAPProfile::Channel;

Bytes fingerprintOf(std::uint8_t fill = 0x5a) {
  Bytes f(32);
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(fill + i);
  return f;
}

TEST(BluetoothL2CAPProfileTest, TheUUIDsAreTheProfileOnes) {
  EXPECT_EQ(BluetoothL2CAPProfile::service().string(), "C364FF2D-BA43-4C4E-94EF-8DBF73852890");
  EXPECT_EQ(BluetoothL2CAPProfile::channels().string(), "C364FF2D-BA43-4C4E-94EF-8DBF73852891");
  EXPECT_EQ(BluetoothL2CAPProfile::encryptionGate().string(), "C364FF2D-BA43-4C4E-94EF-8DBF73852892");
  EXPECT_EQ(&BluetoothL2CAPProfile::service(), &BluetoothL2CAPProfile::service()) << "made once";
}

TEST(BluetoothL2CAPProfileTest, TheRecordIsVersionPSMsModeAndFingerprintBigEndian) {
  Bytes record = BluetoothL2CAPProfile::encode(0x0081, 0x00f3, fingerprintOf(), true);
  Bytes expected{2, 0x00, 0x81, 0x00, 0xf3, 1};
  auto f = fingerprintOf();
  expected.insert(expected.end(), f.begin(), f.end());
  EXPECT_EQ(record, expected);
  EXPECT_EQ(BluetoothL2CAPProfile::encode(0x1234, 0, fingerprintOf(), true)[1], 0x12) << "high byte first";
  EXPECT_EQ(BluetoothL2CAPProfile::encode(0, 0, fingerprintOf(), false)[5], 0) << "not TLS-only";
  for (std::size_t length : {0u, 31u, 33u})
    EXPECT_TRUE(BluetoothL2CAPProfile::encode(0x80, 0x81, Bytes(length, 1), true).empty()) << length;
}

// Each row: a change made to a valid record (input 0x80, pairing 0x81), and what the App opens.
TEST(BluetoothL2CAPProfileTest, TheAppOpensAChannelOnlyFromAnAcceptedRecordWithItsHelpersFingerprint) {
  struct Row {
    const char* what;
    std::function<void(Bytes&)> change;
    std::optional<std::uint16_t> input;
    std::optional<std::uint16_t> pairing;
  };
  const Row rows[] = {
      {"valid", [](Bytes&) {}, 0x80, 0x81},
      {"input not published", [](Bytes& r) { r[1] = r[2] = 0; }, std::nullopt, 0x81},
      {"pairing not published", [](Bytes& r) { r[3] = r[4] = 0; }, 0x80, std::nullopt},
      {"37 bytes", [](Bytes& r) { r.pop_back(); }, std::nullopt, std::nullopt},
      {"39 bytes", [](Bytes& r) { r.push_back(0); }, std::nullopt, std::nullopt},
      {"empty", [](Bytes& r) { r.clear(); }, std::nullopt, std::nullopt},
      {"layout version 1", [](Bytes& r) { r[0] = 1; }, std::nullopt, std::nullopt},
      {"layout version 3", [](Bytes& r) { r[0] = 3; }, std::nullopt, std::nullopt},
      {"security mode 0", [](Bytes& r) { r[5] = 0; }, std::nullopt, std::nullopt},
      {"security mode 2", [](Bytes& r) { r[5] = 2; }, std::nullopt, std::nullopt},
      {"another helper's fingerprintOf", [](Bytes& r) { r[37] ^= 1; }, std::nullopt, std::nullopt},
  };
  const Bytes expected = fingerprintOf();
  for (const Row& row : rows) {
    Bytes record = BluetoothL2CAPProfile::encode(0x80, 0x81, expected, true);
    row.change(record);
    EXPECT_EQ(BluetoothL2CAPProfile::psmToOpen(record, Channel::input, expected), row.input) << row.what;
    EXPECT_EQ(BluetoothL2CAPProfile::psmToOpen(record, Channel::pairing, expected), row.pairing) << row.what;
  }
}

TEST(BluetoothL2CAPProfileTest, ARecordReadsBackAsWritten) {
  auto decoded = BluetoothL2CAPProfile::decode(BluetoothL2CAPProfile::encode(0xbeef, 0x0080, fingerprintOf(7), true));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->inputPSM, 0xbeef);
  EXPECT_EQ(decoded->pairingPSM, 0x0080);
  EXPECT_EQ(decoded->fingerprint, fingerprintOf(7));
}

}  // namespace
}  // namespace lq
