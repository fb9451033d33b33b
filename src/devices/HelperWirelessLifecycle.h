#pragma once
// What the settings coordinator starts and stops the wireless service through. The wireless
// composition root implements it over the network runtime; tests script it.
//
// Every operation and both handlers run on the main queue.

#include <functional>

#include "wireless/HelperWirelessNetworkRuntime.h"

namespace lq {

class HelperWirelessLifecycle {
 public:
  using ServiceFailureHandler = std::function<void(const HelperWirelessRuntimeFailure&)>;
  using PairingListenerFailureHandler = std::function<void()>;

  virtual ~HelperWirelessLifecycle() = default;

  // Starts the wireless service (the input listener, peer-to-peer included). The coordinator
  // calls it only when it does not count the service as started.
  virtual void start() = 0;
  // Stops the service; harmless when it is not running.
  virtual void stop() = 0;
  // Opens (after asking the pairing-window test) or closes the pairing-window listener.
  virtual void setPairingWindowActive(bool active) = 0;

  // Installed by the coordinator when it is made. The lifecycle calls it, posted to the main
  // queue or from a main-queue report of the runtime, after the input listener failed for good
  // and the lifecycle has stopped the runtime: the service is down until the coordinator starts
  // it again.
  virtual void setOnServiceFailure(ServiceFailureHandler handler) = 0;
  // Installed by the coordinator when it is made. Called on the main queue when the
  // pairing-window listener failed for good (after its LAN-only fallback); the input listener
  // keeps running. The coordinator closes the pairing window.
  virtual void setOnPairingListenerFailure(PairingListenerFailureHandler handler) = 0;
};

}  // namespace lq
