// Interface kinds and lists from the kernel of the calling thread's network namespace.

#include <fcntl.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/net/Interface.h"

namespace lq::net {
namespace {

// Wireless-extensions "get name": succeeds only for wireless devices (also cfg80211 ones).
constexpr unsigned long kSiocGiwName = 0x8B01;

class ControlSocket {
 public:
  ControlSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~ControlSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

  bool request(unsigned long code, std::string_view name, ifreq& out) const {
    if (fd_ < 0 || name.empty() || name.size() >= IFNAMSIZ) return false;
    std::memset(&out, 0, sizeof out);
    std::memcpy(out.ifr_name, name.data(), name.size());
    return ::ioctl(fd_, code, &out) == 0;
  }

 private:
  int fd_;
};

bool sysfsHas(std::string_view name, const char* entry) {
  std::string path = "/sys/class/net/" + std::string(name) + "/" + entry;
  return ::access(path.c_str(), F_OK) == 0;
}

bool isWwan(std::string_view name) {
  std::ifstream uevent("/sys/class/net/" + std::string(name) + "/uevent");
  std::string line;
  while (std::getline(uevent, line))
    if (line == "DEVTYPE=wwan") return true;
  return false;
}

InterfaceType typeWith(const ControlSocket& control, std::string_view name) {
  ifreq request{};
  if (!control.request(SIOCGIFFLAGS, name, request)) return InterfaceType::other;
  if (request.ifr_flags & IFF_LOOPBACK) return InterfaceType::loopback;
  if (control.request(kSiocGiwName, name, request) || sysfsHas(name, "wireless") || sysfsHas(name, "phy80211"))
    return InterfaceType::wifi;
  if (isWwan(name)) return InterfaceType::cellular;
  if (control.request(SIOCGIFHWADDR, name, request) && request.ifr_hwaddr.sa_family == ARPHRD_ETHER)
    return InterfaceType::wiredEthernet;
  return InterfaceType::other;
}

}  // namespace

std::string_view interfaceTypeName(InterfaceType type) {
  switch (type) {
    case InterfaceType::other: return "other";
    case InterfaceType::wifi: return "wifi";
    case InterfaceType::cellular: return "cellular";
    case InterfaceType::wiredEthernet: return "wiredEthernet";
    case InterfaceType::loopback: return "loopback";
  }
  return "other";
}

InterfaceType interfaceTypeOf(std::string_view name) {
  ControlSocket control;
  return typeWith(control, name);
}

std::vector<Interface> currentInterfaces() {
  std::vector<Interface> result;
  struct if_nameindex* list = ::if_nameindex();
  if (!list) return result;
  ControlSocket control;
  for (struct if_nameindex* entry = list; entry->if_index != 0 && entry->if_name; ++entry) {
    ifreq request{};
    if (!control.request(SIOCGIFFLAGS, entry->if_name, request) || !(request.ifr_flags & IFF_UP)) continue;
    result.push_back({entry->if_name, typeWith(control, entry->if_name), entry->if_index});
  }
  ::if_freenameindex(list);
  std::sort(result.begin(), result.end(), [](const Interface& a, const Interface& b) { return a.index < b.index; });
  return result;
}

std::optional<Interface> interfaceNamed(std::string_view name) {
  if (name.empty() || name.size() >= IFNAMSIZ) return std::nullopt;
  std::string n(name);
  unsigned index = ::if_nametoindex(n.c_str());
  if (index == 0) return std::nullopt;
  return Interface{n, interfaceTypeOf(n), index};
}

}  // namespace lq::net
