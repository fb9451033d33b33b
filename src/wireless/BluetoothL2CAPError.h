#pragma once
// The Bluetooth transport's own errors, and the Bluetooth diagnostics line through which the
// peripheral and the relay write every log line.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/Logger.h"
#include "platform/bluetooth/BluetoothError.h"
#include "platform/net/NetError.h"

namespace lq {

enum class BluetoothL2CAPError { unavailable, busy, invalidChannels, closed, overflow, timeout };

// The case name: "unavailable", "busy", "invalidChannels", "closed", "overflow", "timeout".
std::string_view caseName(BluetoothL2CAPError error);

// What a diagnostics line may name: the transport's own error, or an error of the platform (a
// channel's or BlueZ's, or the loopback connection's).
using BluetoothL2CAPFailure = std::variant<BluetoothL2CAPError, bluetooth::Error, net::NetError>;

class BluetoothL2CAPDiagnostics {
 public:
  BluetoothL2CAPDiagnostics() = delete;

  // The domain of the transport's own errors; their code is the case's position (0 for
  // unavailable … 5 for timeout).
  static constexpr std::string_view kErrorDomain = "BluetoothL2CAPError";

  // Writes "ble stage=<stage> result=<result>" at the default level in category "Bluetooth".
  // Any thread.
  static void event(std::string_view stage, const std::optional<BluetoothL2CAPFailure>& error = std::nullopt);

  // "ok"; "error_kind=<case> error_domain=BluetoothL2CAPError error_code=<n>" for the
  // transport's errors; "error_kind=framework error_domain=<domain> error_code=<n>" for the
  // platform's, whose domain is "posix" (errno), "dns" or "tls" (the loopback connection) or
  // the D-Bus error name (BlueZ), and whose code is the errno (for D-Bus errors the errno
  // sd-bus maps the name to) or the DNS-SD or TLS code.
  static std::string result(const std::optional<BluetoothL2CAPFailure>& error);

  static const Logger& logger();
};

}  // namespace lq
