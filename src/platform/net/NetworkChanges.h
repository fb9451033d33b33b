#pragma once
// Changes of the computer's network configuration (links and addresses coming and going), as
// the kernel reports them over rtnetlink in the network namespace of the calling thread. The
// stand-in for a network path monitor of the whole system.

#include <functional>
#include <memory>

namespace lq::net {

// Holding it keeps the observation; letting go of it ends it (no call starts afterwards).
class NetworkChangeObservation {
 public:
  virtual ~NetworkChangeObservation() = default;
};

// Calls `onChange` after each batch of changes, on the monitor's own thread and outside every
// lock of ours; it should only post work elsewhere. Nothing when the kernel refuses the netlink
// socket. Any thread.
std::unique_ptr<NetworkChangeObservation> observeNetworkChanges(std::function<void()> onChange);

}  // namespace lq::net
