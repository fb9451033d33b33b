#pragma once
// Starts and stops the wireless network runtime and switches its pairing-window listener, for
// the settings coordinator, which decides when the service runs. It hands the runtime the one
// service configuration and reports its own steps through the diagnostic callback.
//
// Failures: an input listener that failed for good is reported (listenerFailed), the runtime
// is stopped, then the coordinator's service-failure handler runs. A pairing-window listener
// that failed for good is reported (listenerFailed) and goes to the coordinator's
// pairing-listener handler, which closes only the pairing window: the input listener keeps
// running. Both handlers run on the main queue, once per failure report.
//
// Network changes (when a source is given) are posted to the main queue and go to the
// network-change handler; the composition root points it at the coordinator.
//
// Main queue only, like the coordinator. It keeps no running state of its own: the coordinator
// calls start() and stop() only on a change. The lifecycle owns the runtime; the runtime's
// callbacks hold the lifecycle weakly.

#include <functional>
#include <memory>

#include "devices/HelperWirelessLifecycle.h"
#include "platform/SerialQueue.h"
#include "wireless/HelperWirelessNetworkRuntime.h"
#include "wireless/HelperWirelessServiceConfiguration.h"
#include "wireless/WirelessRuntimeDiagnosticEvent.h"

namespace lq {

class HelperWirelessServiceLifecycle final : public HelperWirelessLifecycle,
                                             public std::enable_shared_from_this<HelperWirelessServiceLifecycle> {
 public:
  using DiagnosticHandler = std::function<void(const WirelessRuntimeDiagnosticEvent&)>;
  // Starts observing: `onChange` runs (on any thread) after each change, until the returned
  // object is let go of. Nothing when changes cannot be observed.
  using NetworkChangeSource = std::function<std::shared_ptr<void>(std::function<void()> onChange)>;

  // Installs its handlers on the runtime. `mainQueue` defaults to MainQueue::shared().
  static std::shared_ptr<HelperWirelessServiceLifecycle> make(std::shared_ptr<HelperWirelessServiceRuntime> runtime,
                                                              DiagnosticHandler diagnostic,
                                                              std::shared_ptr<SerialQueue> mainQueue = nullptr);
  HelperWirelessServiceLifecycle(const HelperWirelessServiceLifecycle&) = delete;
  HelperWirelessServiceLifecycle& operator=(const HelperWirelessServiceLifecycle&) = delete;

  // Emits listenerStartRequested, then starts the runtime (peer-to-peer included).
  void start() override;
  // Stops the runtime, then emits listenerStopped (also when nothing ran).
  void stop() override;
  void setPairingWindowActive(bool active) override;
  void setOnServiceFailure(ServiceFailureHandler handler) override;
  void setOnPairingListenerFailure(PairingListenerFailureHandler handler) override;

  // Observes `source` for the life of the lifecycle; every change reaches `handler` on the main
  // queue. Replaces an earlier observation.
  void observeNetworkChanges(const NetworkChangeSource& source, std::function<void()> handler);

  // The one configuration the helper's service uses.
  static const HelperWirelessServiceConfiguration& configuration();

  const std::shared_ptr<HelperWirelessServiceRuntime>& runtime() const { return runtime_; }

 private:
  struct Private {};

 public:
  HelperWirelessServiceLifecycle(Private, std::shared_ptr<HelperWirelessServiceRuntime> runtime,
                                 DiagnosticHandler diagnostic, std::shared_ptr<SerialQueue> mainQueue);

 private:
  void emit(WirelessRuntimeDiagnosticEvent::Kind kind);
  void serviceFailed(const HelperWirelessRuntimeFailure& failure);
  void pairingListenerFailed();
  // Runs `work` on the main queue: at once when already there, otherwise posted.
  void onMain(std::function<void(HelperWirelessServiceLifecycle&)> work);

  const std::shared_ptr<HelperWirelessServiceRuntime> runtime_;
  const DiagnosticHandler diagnostic_;
  const std::shared_ptr<SerialQueue> mainQueue_;
  ServiceFailureHandler onServiceFailure_;
  PairingListenerFailureHandler onPairingListenerFailure_;
  std::function<void()> onNetworkChange_;
  std::shared_ptr<void> networkObservation_;
};

}  // namespace lq
