#pragma once
// Errors of the Bluetooth platform layer: an errno of a socket call, or a D-Bus error from
// BlueZ. Each has a domain and a number, which is how the Bluetooth diagnostics line names it.

#include <string>
#include <string_view>

namespace lq::bluetooth {

struct Error {
  // "posix" for an errno value; the D-Bus error name ("org.bluez.Error.Failed") otherwise.
  std::string domain;
  // The errno value; for a D-Bus error, the errno that sd-bus maps its name to (EIO for names
  // it does not know, such as BlueZ's own).
  int code = 0;
  // Human-readable detail; not part of equality.
  std::string message;

  static constexpr std::string_view kPosixDomain = "posix";

  static Error posix(int errnoValue);
  static Error dbus(std::string name, std::string message);

  bool isDbus(std::string_view name) const { return domain == name; }
  // "posix(97): Address family not supported by protocol", "org.bluez.Error.Failed(5): …".
  std::string description() const;

  bool operator==(const Error& other) const { return domain == other.domain && code == other.code; }
};

// D-Bus error names the backend gives or reacts to.
namespace dbus_errors {
inline constexpr std::string_view accessDenied = "org.freedesktop.DBus.Error.AccessDenied";
inline constexpr std::string_view serviceUnknown = "org.freedesktop.DBus.Error.ServiceUnknown";
inline constexpr std::string_view nameHasNoOwner = "org.freedesktop.DBus.Error.NameHasNoOwner";
inline constexpr std::string_view failed = "org.bluez.Error.Failed";
inline constexpr std::string_view notReady = "org.bluez.Error.NotReady";
inline constexpr std::string_view alreadyExists = "org.bluez.Error.AlreadyExists";
inline constexpr std::string_view invalidLength = "org.bluez.Error.InvalidLength";
inline constexpr std::string_view notSupported = "org.bluez.Error.NotSupported";
inline constexpr std::string_view invalidOffset = "org.bluez.Error.InvalidOffset";
inline constexpr std::string_view notPermitted = "org.bluez.Error.NotPermitted";
}  // namespace dbus_errors

}  // namespace lq::bluetooth
