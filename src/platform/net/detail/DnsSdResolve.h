#pragma once
// Resolving a DNS-SD service instance to addresses. Implementation detail of lq_net.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/SerialQueue.h"
#include "platform/net/Endpoint.h"
#include "platform/net/NetError.h"

namespace lq::net::detail {

using ResolveCompletion = std::function<void(std::vector<HostPort> addresses, std::optional<NetError> error)>;

// Resolves the instance (on its interface when it names one) to its host's addresses and
// port; the completion runs once on `queue`, unless the returned handle is released first.
std::shared_ptr<void> resolveService(const ServiceEndpoint& service, std::shared_ptr<SerialQueue> queue,
                                     ResolveCompletion completion);

}  // namespace lq::net::detail
