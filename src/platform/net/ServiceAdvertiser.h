#pragma once
// DNS-SD (Bonjour) advertising of a listening service.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Bytes.h"
#include "platform/SerialQueue.h"
#include "platform/net/NetError.h"

namespace lq::net {

struct ServiceDescription {
  // Instance name; empty for the system's default name (the host name).
  std::string name;
  std::string type;    // e.g. "_lumiquill-wifi._tcp"
  std::string domain;  // e.g. "local."; empty for the default domains
  // The TXT record in DNS wire form; empty for none.
  Bytes txtRecord;
  // Advertise on this interface only (by name); everywhere when empty.
  std::string interfaceName;

  bool operator==(const ServiceDescription&) const = default;
};

struct AdvertisementEvent {
  enum class Kind { registered, failed };
  Kind kind = Kind::registered;
  // registered: the instance name in use (it differs from the asked one after a conflict).
  std::string name;
  std::optional<NetError> error;  // failed
};

// The service stays advertised while this object lives; destroying it withdraws it.
class ServiceRegistration {
 public:
  virtual ~ServiceRegistration() = default;
};

class ServiceAdvertiser {
 public:
  using EventHandler = std::function<void(const AdvertisementEvent&)>;

  virtual ~ServiceAdvertiser() = default;

  // Advertises `service` at `port` (host order). Safe from any thread. Events go to `handler`
  // on `queue` (both may be empty). Never fails synchronously. The advertisement follows the
  // DNS-SD daemon: while it is away the service waits, and each time it comes (back) the service
  // is registered again (reported as registered). A failed event comes only for a service the
  // daemon can never take (an invalid name or type, an interface that does not exist); the
  // returned registration then does nothing.
  virtual std::unique_ptr<ServiceRegistration> advertise(const ServiceDescription& service, std::uint16_t port,
                                                         std::shared_ptr<SerialQueue> queue, EventHandler handler) = 0;

  // The process's DNS-SD advertiser (avahi-daemon, through avahi-client).
  static std::shared_ptr<ServiceAdvertiser> dnsSd();
};

}  // namespace lq::net
