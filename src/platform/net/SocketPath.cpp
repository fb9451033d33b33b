#include "platform/net/detail/SocketPath.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace lq::net::detail {
namespace {

// A local address in comparable form: IPv4 (also when IPv4-mapped) or IPv6 bytes.
struct Address {
  int family = AF_UNSPEC;
  unsigned char bytes[16]{};
  std::uint32_t scope = 0;
};

Address addressOf(const sockaddr* sa) {
  Address a;
  if (sa->sa_family == AF_INET) {
    a.family = AF_INET;
    std::memcpy(a.bytes, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
  } else if (sa->sa_family == AF_INET6) {
    const auto* s6 = reinterpret_cast<const sockaddr_in6*>(sa);
    if (IN6_IS_ADDR_V4MAPPED(&s6->sin6_addr)) {
      a.family = AF_INET;
      std::memcpy(a.bytes, s6->sin6_addr.s6_addr + 12, 4);
    } else {
      a.family = AF_INET6;
      std::memcpy(a.bytes, s6->sin6_addr.s6_addr, 16);
      a.scope = s6->sin6_scope_id;
    }
  }
  return a;
}

bool sameAddress(const Address& a, const Address& b) {
  if (a.family != b.family) return false;
  return std::memcmp(a.bytes, b.bytes, a.family == AF_INET ? 4 : 16) == 0;
}

bool isLoopback(const Address& a) {
  if (a.family == AF_INET) return a.bytes[0] == 127;
  if (a.family == AF_INET6) {
    static const unsigned char kLoop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(a.bytes, kLoop, 16) == 0;
  }
  return false;
}

std::optional<std::string> boundDevice(int fd) {
  char name[IFNAMSIZ + 1]{};
  socklen_t len = sizeof name;
  if (::getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, &len) != 0 || name[0] == 0) return std::nullopt;
  return std::string(name);
}

// Scans the namespace's addresses once: the interface holding `local` (or the loopback
// interface for a loopback address) and whether it is up and running.
struct Holder {
  std::optional<std::string> name;
  bool holdsAddress = false;
  bool running = false;
};

Holder findHolder(const Address& local, const std::optional<std::string>& wanted) {
  Holder holder;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return holder;
  bool loop = isLoopback(local);
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_name) continue;
    bool addressMatch = it->ifa_addr && sameAddress(addressOf(it->ifa_addr), local);
    bool loopMatch = loop && (it->ifa_flags & IFF_LOOPBACK);
    bool nameMatch = wanted && *wanted == it->ifa_name;
    if (wanted ? !nameMatch : !(addressMatch || loopMatch)) continue;
    holder.name = it->ifa_name;
    holder.running = (it->ifa_flags & IFF_UP) && (it->ifa_flags & IFF_RUNNING);
    if (addressMatch || loopMatch) holder.holdsAddress = true;
    if (holder.holdsAddress) break;
  }
  ::freeifaddrs(list);
  return holder;
}

}  // namespace

std::optional<HostPort> hostPortOf(const sockaddr_storage& storage) {
  const auto* sa = reinterpret_cast<const sockaddr*>(&storage);
  char text[INET6_ADDRSTRLEN]{};
  if (sa->sa_family == AF_INET) {
    const auto* s4 = reinterpret_cast<const sockaddr_in*>(sa);
    ::inet_ntop(AF_INET, &s4->sin_addr, text, sizeof text);
    return HostPort{text, ntohs(s4->sin_port), std::nullopt};
  }
  if (sa->sa_family == AF_INET6) {
    const auto* s6 = reinterpret_cast<const sockaddr_in6*>(sa);
    if (IN6_IS_ADDR_V4MAPPED(&s6->sin6_addr))
      ::inet_ntop(AF_INET, s6->sin6_addr.s6_addr + 12, text, sizeof text);
    else
      ::inet_ntop(AF_INET6, &s6->sin6_addr, text, sizeof text);
    return HostPort{text, ntohs(s6->sin6_port), std::nullopt};
  }
  return std::nullopt;
}

std::optional<Interface> interfaceOfSocket(int fd) {
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
  std::optional<std::string> name = boundDevice(fd);
  Address address = addressOf(reinterpret_cast<const sockaddr*>(&local));
  if (!name && address.family == AF_INET6 && address.scope != 0) {
    char buffer[IF_NAMESIZE]{};
    if (::if_indextoname(address.scope, buffer)) name = std::string(buffer);
  }
  if (!name) name = findHolder(address, std::nullopt).name;
  if (!name) return std::nullopt;
  return interfaceNamed(*name);
}

std::optional<Path> pathOfSocket(int fd) {
  sockaddr_storage local{}, remote{};
  socklen_t localLen = sizeof local, remoteLen = sizeof remote;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0) return std::nullopt;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLen) != 0) return std::nullopt;
  Path path;
  auto localHost = hostPortOf(local);
  auto remoteHost = hostPortOf(remote);
  std::optional<Interface> iface = interfaceOfSocket(fd);
  if (iface) {
    Holder holder = findHolder(addressOf(reinterpret_cast<const sockaddr*>(&local)), iface->name);
    // A socket bound to a device may use an address of another interface (loopback routes):
    // the device being up is what counts then.
    bool usable = holder.running && (holder.holdsAddress || boundDevice(fd).has_value());
    path.status = usable ? PathStatus::satisfied : PathStatus::unsatisfied;
    path.availableInterfaces.push_back(*iface);
    path.usedInterfaceTypes.insert(iface->type);
    if (localHost) localHost->interfaceName = iface->name;
    if (remoteHost) remoteHost->interfaceName = iface->name;
  }
  if (localHost) path.localEndpoint = *localHost;
  if (remoteHost) path.remoteEndpoint = *remoteHost;
  return path;
}

}  // namespace lq::net::detail
