// The process's DNS-SD layer: one session over avahi-daemon on a process-wide queue that
// follows the daemon, behind the advertiser, the browsers and service resolution.

#include "platform/net/Browser.h"
#include "platform/net/ServiceAdvertiser.h"
#include "platform/net/detail/DnsSdDaemon.h"
#include "platform/net/detail/DnsSdResolve.h"
#include "platform/net/detail/DnsSdSession.h"

namespace lq::net {
namespace {

std::shared_ptr<detail::DnsSdSession> processSession() {
  // Kept for the life of the process: registrations may be withdrawn during exit.
  static auto* session = [] {
    auto queue = makeSerialQueue("lq.net.dnssd");
    return new std::shared_ptr<detail::DnsSdSession>(
        detail::DnsSdSession::make(queue, detail::makeSystemDnsSdDaemon(queue)));
  }();
  return *session;
}

}  // namespace

std::shared_ptr<ServiceAdvertiser> ServiceAdvertiser::dnsSd() {
  static auto* advertiser = new std::shared_ptr<ServiceAdvertiser>(processSession()->advertiser());
  return *advertiser;
}

std::shared_ptr<Browser> Browser::make(BrowseDescriptor descriptor, Parameters parameters) {
  return processSession()->makeBrowser(std::move(descriptor), std::move(parameters));
}

namespace detail {

std::shared_ptr<void> resolveService(const ServiceEndpoint& service, std::shared_ptr<SerialQueue> queue,
                                     ResolveCompletion completion) {
  return processSession()->resolve(service, std::move(queue), std::move(completion));
}

}  // namespace detail
}  // namespace lq::net
