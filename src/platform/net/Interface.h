#pragma once
// Network interfaces as the kernel of this network namespace reports them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lq::net {

enum class InterfaceType { other, wifi, cellular, wiredEthernet, loopback };

// "other", "wifi", "cellular", "wiredEthernet", "loopback".
std::string_view interfaceTypeName(InterfaceType type);

struct Interface {
  std::string name;
  InterfaceType type = InterfaceType::other;
  std::uint32_t index = 0;

  bool operator==(const Interface&) const = default;
};

// The kind of an interface: loopback by its flag, wifi when it has a wireless device,
// cellular for wwan devices, wiredEthernet for other Ethernet-framed links, else other.
// Reads the kernel on every call; an unknown name gives other.
InterfaceType interfaceTypeOf(std::string_view name);

// Every interface of this namespace that is administratively up, by index. Empty on failure.
std::vector<Interface> currentInterfaces();

// The interface of that name (up or not), or nothing.
std::optional<Interface> interfaceNamed(std::string_view name);

}  // namespace lq::net
