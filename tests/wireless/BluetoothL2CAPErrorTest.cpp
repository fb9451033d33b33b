// The Bluetooth diagnostics line and how it names each kind of error.

#include <gtest/gtest.h>

#include "wireless/BluetoothL2CAPError.h"

namespace lq {
namespace {

TEST(BluetoothL2CAPDiagnosticsTest, EachErrorIsNamedByKindDomainAndCode) {
  struct Row {
    std::optional<BluetoothL2CAPFailure> error;
    const char* result;
  };
  const Row rows[] = {
      {std::nullopt, "ok"},
      {BluetoothL2CAPError::unavailable, "error_kind=unavailable error_domain=BluetoothL2CAPError error_code=0"},
      {BluetoothL2CAPError::invalidChannels,
       "error_kind=invalidChannels error_domain=BluetoothL2CAPError error_code=2"},
      {BluetoothL2CAPError::timeout, "error_kind=timeout error_domain=BluetoothL2CAPError error_code=5"},
      {bluetooth::Error::posix(EMSGSIZE), "error_kind=framework error_domain=posix error_code=90"},
      {bluetooth::Error::dbus("org.freedesktop.DBus.Error.AccessDenied", "denied"),
       "error_kind=framework error_domain=org.freedesktop.DBus.Error.AccessDenied error_code=13"},
      {bluetooth::Error::dbus("org.bluez.Error.Failed", "Operation failed"),
       "error_kind=framework error_domain=org.bluez.Error.Failed error_code=5"},
      {net::NetError::posix(ECONNREFUSED), "error_kind=framework error_domain=posix error_code=111"},
      {net::NetError::tls(42, "bad certificate"), "error_kind=framework error_domain=tls error_code=42"},
  };
  for (const Row& row : rows) EXPECT_EQ(BluetoothL2CAPDiagnostics::result(row.error), row.result) << row.result;
}

TEST(BluetoothL2CAPDiagnosticsTest, ALineCarriesStageAndResultInCategoryBluetooth) {
  ScopedLogCapture capture;
  BluetoothL2CAPDiagnostics::event("relay.closed.input_error", bluetooth::Error::posix(ECONNRESET));
  BluetoothL2CAPDiagnostics::event("peripheral.start_requested");
  auto records = capture.sink().records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message,
            "ble stage=relay.closed.input_error result=error_kind=framework error_domain=posix error_code=104");
  EXPECT_EQ(records[1].message, "ble stage=peripheral.start_requested result=ok");
  EXPECT_EQ(records[0].category, "Bluetooth");
  EXPECT_EQ(records[0].level, LogLevel::defaultLevel);
  EXPECT_EQ(caseName(BluetoothL2CAPError::busy), "busy");
}

}  // namespace
}  // namespace lq
