#pragma once
// The DNS-SD layer over one daemon connection that follows the daemon: every service asked for
// stays advertised and every browse stays running across the daemon's absence and restarts.
// Implementation detail of lq_net.
//
// While the daemon is away (not started yet, restarting, or its bus gone) nothing is reported
// as failed: advertisements wait, browsers report `waiting` and keep their last results, and
// resolutions wait until their time-out. When the daemon comes (back) every service is
// registered again and every browse runs anew; a re-browse replaces the results it had once it
// has heard from the network, so Apps still present never drop out in between. The log gets
// one line when the daemon goes and one when it comes back. A failure reaches the requester
// only when a daemon restart cannot cure it (the request itself is invalid); other failures
// while the daemon runs are retried with a back-off.
//
// The session runs on its own queue; its public operations are safe from any thread.

#include <chrono>
#include <memory>

#include "platform/SerialQueue.h"
#include "platform/net/Browser.h"
#include "platform/net/ServiceAdvertiser.h"
#include "platform/net/detail/DnsSdDaemon.h"
#include "platform/net/detail/DnsSdResolve.h"

namespace lq::net::detail {

class DnsSdSession {
 public:
  // First and last delay of the back-off for re-opening the connection and retrying a request.
  static constexpr std::chrono::seconds kFirstRetryDelay{1};
  static constexpr std::chrono::seconds kLastRetryDelay{60};
  // How long a resolution waits for an answer, the daemon's absence included.
  static constexpr std::chrono::seconds kResolveTimeout{10};

  // `daemon` is used on `queue` only; the connection is opened at once.
  static std::shared_ptr<DnsSdSession> make(std::shared_ptr<SerialQueue> queue, std::unique_ptr<DnsSdDaemon> daemon);

  virtual ~DnsSdSession() = default;

  virtual std::shared_ptr<ServiceAdvertiser> advertiser() = 0;
  virtual std::shared_ptr<Browser> makeBrowser(BrowseDescriptor descriptor, Parameters parameters) = 0;
  // As resolveService (DnsSdResolve.h).
  virtual std::shared_ptr<void> resolve(const ServiceEndpoint& service, std::shared_ptr<SerialQueue> queue,
                                        ResolveCompletion completion) = 0;
};

}  // namespace lq::net::detail
