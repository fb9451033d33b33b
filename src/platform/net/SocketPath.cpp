#include "platform/net/detail/SocketPath.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
// After <net/if.h>: adds the carrier and dormant flags that glibc's header lacks.
#include <linux/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/detail/InterfaceMonitor.h"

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

// The namespace's interfaces as getifaddrs lists them (one entry per address, and one without
// an address per interface), with each interface's name, index and kind.
struct Snapshot {
  struct Entry {
    std::string name;
    unsigned flags = 0;
    std::optional<Address> address;
  };
  std::vector<Entry> entries;
  std::map<std::string, Interface, std::less<>> interfaces;
};

std::shared_ptr<const Snapshot> readSnapshot() {
  auto snapshot = std::make_shared<Snapshot>();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return snapshot;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_name) continue;
    Snapshot::Entry entry{it->ifa_name, it->ifa_flags, std::nullopt};
    if (it->ifa_addr && (it->ifa_addr->sa_family == AF_INET || it->ifa_addr->sa_family == AF_INET6))
      entry.address = addressOf(it->ifa_addr);
    snapshot->entries.push_back(std::move(entry));
  }
  ::freeifaddrs(list);
  for (const auto& entry : snapshot->entries) {
    if (snapshot->interfaces.contains(entry.name)) continue;
    if (auto named = interfaceNamed(entry.name)) snapshot->interfaces.emplace(entry.name, *named);
  }
  return snapshot;
}

// Reading the interfaces takes netlink dumps, sockets and sysfs reads (hundreds of
// microseconds), and every accepted or connected socket needs them, so the snapshot is kept
// until the namespace's interface monitor reports a change (its generation moves before the
// connections are told, so their re-reads see the change). A socket whose interface the kept
// snapshot does not know, or shows unusable, makes a fresh one at once (an interface added or
// brought up a moment ago, before the monitor has read the change). Without
// a monitor the interfaces are read each time.
class SnapshotCache {
 public:
  struct Current {
    std::shared_ptr<const Snapshot> snapshot;
    bool kept = false;  // not read just now
  };

  Current current() {
    auto monitor = InterfaceMonitor::forCurrentNamespace();
    if (!monitor) return {readSnapshot(), false};
    std::uint64_t generation = monitor->generation();
    {
      std::lock_guard lock(mutex_);
      auto it = kept_.find(monitor.get());
      if (it != kept_.end() && it->second.monitor.lock() == monitor && it->second.generation == generation)
        return {it->second.snapshot, true};
    }
    return {store(monitor, generation), false};
  }

  std::shared_ptr<const Snapshot> fresh() {
    auto monitor = InterfaceMonitor::forCurrentNamespace();
    if (!monitor) return readSnapshot();
    return store(monitor, monitor->generation());
  }

 private:
  struct Kept {
    std::weak_ptr<InterfaceMonitor> monitor;
    std::uint64_t generation = 0;
    std::shared_ptr<const Snapshot> snapshot;
  };

  std::shared_ptr<const Snapshot> store(const std::shared_ptr<InterfaceMonitor>& monitor, std::uint64_t generation) {
    auto snapshot = readSnapshot();  // outside the lock: it takes a while
    std::lock_guard lock(mutex_);
    std::erase_if(kept_, [](const auto& item) { return item.second.monitor.expired(); });
    kept_[monitor.get()] = Kept{monitor, generation, snapshot};
    return snapshot;
  }

  std::mutex mutex_;
  std::map<const InterfaceMonitor*, Kept> kept_;
};

SnapshotCache& snapshotCache() {
  static auto* cache = new SnapshotCache;  // lives until exit: queue threads use it to the end
  return *cache;
}

// Whether an interface with these flags carries traffic: up, and running or with its carrier.
// The kernel marks a link running only once it has processed the carrier change: a moment after
// the carrier comes up, and much later while other work holds its routing lock. Sockets connect
// over the link before that, and paths are only read for connected sockets. A link with carrier
// is left out only while its driver holds it dormant (IFF_DORMANT); one whose operational state
// is dormant because of the dormant link mode (waiting for a program to declare it up) has no
// such flag, and counts once it has carrier, like any other link that is not yet running.
bool carriesTraffic(unsigned flags) {
  if (!(flags & IFF_UP)) return false;
  return (flags & IFF_RUNNING) || ((flags & IFF_LOWER_UP) && !(flags & IFF_DORMANT));
}

// The interface holding `local` (or the loopback interface for a loopback address), or the
// one named `wanted`; and whether it carries traffic.
struct Holder {
  std::optional<std::string> name;
  bool holdsAddress = false;
  bool running = false;
};

Holder findHolder(const Snapshot& snapshot, const Address& local, const std::optional<std::string>& wanted) {
  Holder holder;
  bool loop = isLoopback(local);
  for (const auto& entry : snapshot.entries) {
    bool addressMatch = entry.address && sameAddress(*entry.address, local);
    bool loopMatch = loop && (entry.flags & IFF_LOOPBACK);
    bool nameMatch = wanted && *wanted == entry.name;
    if (wanted ? !nameMatch : !(addressMatch || loopMatch)) continue;
    holder.name = entry.name;
    holder.running = carriesTraffic(entry.flags);
    if (addressMatch || loopMatch) holder.holdsAddress = true;
    if (holder.holdsAddress) break;
  }
  return holder;
}

std::optional<Interface> interfaceIn(const Snapshot& snapshot, const std::string& name) {
  if (auto it = snapshot.interfaces.find(name); it != snapshot.interfaces.end()) return it->second;
  return std::nullopt;
}

// The interface of a socket with local address `address`: its bound device, the scope of a
// link-local address, or the holder of the address. `known` tells whether the snapshot knew
// the interface (when it did not, a fresher snapshot may).
std::optional<Interface> interfaceWith(const Snapshot& snapshot, int fd, const Address& address, bool& known) {
  known = true;
  std::optional<std::string> name = boundDevice(fd);
  if (!name && address.family == AF_INET6 && address.scope != 0) {
    char buffer[IF_NAMESIZE]{};
    if (::if_indextoname(address.scope, buffer)) name = std::string(buffer);
  }
  if (!name) name = findHolder(snapshot, address, std::nullopt).name;
  if (!name) {
    known = false;
    return std::nullopt;
  }
  auto found = interfaceIn(snapshot, *name);
  if (!found) known = false;
  return found;
}

std::optional<Path> pathWith(const Snapshot& snapshot, int fd, const sockaddr_storage& local,
                             const sockaddr_storage& remote, bool& known) {
  Path path;
  auto localHost = hostPortOf(local);
  auto remoteHost = hostPortOf(remote);
  Address localAddress = addressOf(reinterpret_cast<const sockaddr*>(&local));
  std::optional<Interface> iface = interfaceWith(snapshot, fd, localAddress, known);
  if (iface) {
    Holder holder = findHolder(snapshot, localAddress, iface->name);
    // A socket bound to a device may use an address of another interface (loopback routes):
    // the device being up is what counts then.
    bool usable = holder.running && (holder.holdsAddress || boundDevice(fd).has_value());
    // The kernel just carried this socket over the interface, so a kept snapshot that shows it
    // down or without the address may be one the monitor has not caught up on yet (a cable
    // plugged back in a moment ago): a fresher one decides.
    if (!usable) known = false;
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
  Address address = addressOf(reinterpret_cast<const sockaddr*>(&local));
  auto current = snapshotCache().current();
  bool known = true;
  auto found = interfaceWith(*current.snapshot, fd, address, known);
  if (!known && current.kept) found = interfaceWith(*snapshotCache().fresh(), fd, address, known);
  return found;
}

std::optional<Path> pathOfSocket(int fd) {
  sockaddr_storage local{}, remote{};
  socklen_t localLen = sizeof local, remoteLen = sizeof remote;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0) return std::nullopt;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLen) != 0) return std::nullopt;
  auto current = snapshotCache().current();
  bool known = true;
  auto path = pathWith(*current.snapshot, fd, local, remote, known);
  if (!known && current.kept) path = pathWith(*snapshotCache().fresh(), fd, local, remote, known);
  return path;
}

}  // namespace lq::net::detail
