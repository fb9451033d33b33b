#include "wireless/BluetoothL2CAPError.h"

#include "diagnostics/StartupDiagnostics.h"
#include "platform/NameTable.h"

namespace lq {

namespace {

constexpr NameTable<BluetoothL2CAPError, 6> kCaseNames{{
    {BluetoothL2CAPError::unavailable, "unavailable"},
    {BluetoothL2CAPError::busy, "busy"},
    {BluetoothL2CAPError::invalidChannels, "invalidChannels"},
    {BluetoothL2CAPError::closed, "closed"},
    {BluetoothL2CAPError::overflow, "overflow"},
    {BluetoothL2CAPError::timeout, "timeout"},
}};

std::string framework(std::string_view domain, long long code) {
  return "error_kind=framework error_domain=" + std::string(domain) + " error_code=" + std::to_string(code);
}

}  // namespace

std::string_view caseName(BluetoothL2CAPError error) { return nameIn(kCaseNames, error); }

std::string BluetoothL2CAPDiagnostics::result(const std::optional<BluetoothL2CAPFailure>& error) {
  if (!error) return "ok";
  if (const auto* own = std::get_if<BluetoothL2CAPError>(&*error))
    return "error_kind=" + std::string(caseName(*own)) + " error_domain=" + std::string(kErrorDomain) +
           " error_code=" + std::to_string(static_cast<int>(*own));
  if (const auto* platform = std::get_if<bluetooth::Error>(&*error)) return framework(platform->domain, platform->code);
  const auto& net = std::get<net::NetError>(*error);
  const char* domain = net.domain == net::NetError::Domain::posix ? "posix"
                       : net.domain == net::NetError::Domain::dns ? "dns"
                                                                  : "tls";
  return framework(domain, net.code);
}

void BluetoothL2CAPDiagnostics::event(std::string_view stage, const std::optional<BluetoothL2CAPFailure>& error) {
  logger().notice("ble stage=%{public}s result=%{public}s", {stage, result(error)});
}

const Logger& BluetoothL2CAPDiagnostics::logger() {
  static const auto* value = new Logger(StartupDiagnostics::subsystem(), "Bluetooth");
  return *value;
}

}  // namespace lq
