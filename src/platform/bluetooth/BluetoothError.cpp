#include "platform/bluetooth/BluetoothError.h"

#include <systemd/sd-bus.h>

#include <cstring>

namespace lq::bluetooth {

Error Error::posix(int errnoValue) { return Error{std::string(kPosixDomain), errnoValue, std::strerror(errnoValue)}; }

Error Error::dbus(std::string name, std::string message) {
  sd_bus_error error = SD_BUS_ERROR_MAKE_CONST(name.c_str(), message.c_str());
  int code = sd_bus_error_get_errno(&error);
  return Error{std::move(name), code, std::move(message)};
}

std::string Error::description() const {
  std::string text = domain + "(" + std::to_string(code) + ")";
  if (!message.empty()) text += ": " + message;
  return text;
}

}  // namespace lq::bluetooth
