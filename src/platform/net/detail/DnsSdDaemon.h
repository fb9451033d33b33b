#pragma once
// The DNS-SD daemon as the DNS-SD layer reaches it: one client connection, and the
// publications, browses and resolutions made on it. Implementation detail of lq_net; the real
// one talks to avahi-daemon, tests use a fake.
//
// Contract: confined to one queue, the one the owner gives it. Every call is made on that queue
// and every handler runs there, never from inside a call of this interface. Whatever was made
// on a connection ends with it: after close() no handler of it runs and releasing its handles
// does nothing more.

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/net/Browser.h"
#include "platform/net/Endpoint.h"
#include "platform/net/NetError.h"
#include "platform/net/ServiceAdvertiser.h"

namespace lq::net::detail {

// DNS-SD error codes of the Bonjour API, which NetError's dns domain carries whatever library
// serves it.
namespace dnsSdError {
inline constexpr int unknown = -65537;
inline constexpr int noSuchName = -65538;
inline constexpr int noMemory = -65539;
inline constexpr int badParam = -65540;
inline constexpr int badFlags = -65543;
inline constexpr int unsupported = -65544;
inline constexpr int invalid = -65549;
inline constexpr int nameConflict = -65548;
inline constexpr int badInterfaceIndex = -65552;
inline constexpr int refused = -65553;
inline constexpr int serviceNotRunning = -65563;
inline constexpr int timeout = -65568;
}  // namespace dnsSdError

// One sighting of a service instance: on one interface, over one IP protocol.
struct DnsSdSighting {
  std::string name;
  std::string type;    // without a trailing dot, e.g. "_lumiquill._tcp"
  std::string domain;  // with a trailing dot, e.g. "local."
  std::uint32_t interfaceIndex = 0;
  int protocol = 0;

  auto operator<=>(const DnsSdSighting&) const = default;
};

class DnsSdDaemon {
 public:
  // The connection's view of the daemon. `lost`: the connection is gone for good (the daemon
  // went away or the bus dropped it); close it and open a new one.
  enum class Status { connecting, registering, running, lost };
  using StatusHandler = std::function<void(Status)>;

  struct PublishEvent {
    enum class Kind { established, failed };
    Kind kind = Kind::established;
    std::string name;  // established: the instance name in use
    NetError error;    // failed
  };
  struct BrowseEvent {
    enum class Kind { added, removed, allForNow, failed };
    Kind kind = Kind::added;
    DnsSdSighting sighting;  // added, removed
    NetError error;          // failed
  };
  struct ResolveEvent {
    bool found = false;
    HostPort address;  // found
    NetError error;    // not found
  };

  // Releasing a handle withdraws the publication, or stops the browse or resolution.
  class Handle {
   public:
    virtual ~Handle() = default;
  };
  using Made = std::variant<std::unique_ptr<Handle>, NetError>;

  DnsSdDaemon() = default;
  DnsSdDaemon(const DnsSdDaemon&) = delete;
  DnsSdDaemon& operator=(const DnsSdDaemon&) = delete;
  virtual ~DnsSdDaemon() = default;

  // Opens a connection; its status goes to `handler`, first `connecting` while no daemon
  // answers. An error when no connection can be made at all (no system bus, say).
  virtual std::optional<NetError> open(StatusHandler handler) = 0;
  // Closes the connection, if one is open.
  virtual void close() = 0;

  // Each needs a `running` connection; otherwise, or when the daemon refuses the request at
  // once, it answers the error. An empty instance name stands for the host's name; a name
  // taken by another host is replaced by the next free one.
  virtual Made publish(const ServiceDescription& service, std::uint16_t port,
                       std::function<void(const PublishEvent&)> handler) = 0;
  virtual Made browse(const BrowseDescriptor& descriptor, std::function<void(const BrowseEvent&)> handler) = 0;
  // Reports once: the first address found, or the failure.
  virtual Made resolve(const ServiceEndpoint& service, std::function<void(const ResolveEvent&)> handler) = 0;
};

// The daemon behind the system bus (avahi-daemon), used on `queue`, which must be a real queue.
std::unique_ptr<DnsSdDaemon> makeSystemDnsSdDaemon(std::shared_ptr<SerialQueue> queue);

}  // namespace lq::net::detail
