#pragma once
// The delegate's pairing part over HelperPairingFlows: it forwards the launch steps, the
// coordinator's pairing handlers, the menu actions, the verified-cable events, sleep and the
// stop steps, and hands the flows' recovery listener to the wireless menu, whose rule starts and
// stops it.
//
// Main thread only.

#include <memory>

#include "app/AppDelegate.h"
#include "app/HelperPairingFlows.h"

namespace lq {

class HelperPairingFlowsAdapter final : public HelperPairingFlowsPart {
 public:
  HelperPairingFlowsAdapter(std::weak_ptr<AppDelegate> delegate, std::shared_ptr<HelperPairingFlows> flows);

  void configureCableAssistedPairingListener(std::shared_ptr<WirelessTLSIdentityProviding> identityProvider,
                                             std::shared_ptr<HelperWirelessSettingsCoordinator> wireless) override;
  void configureWirelessRecoveryListener(std::shared_ptr<WirelessTLSIdentityProviding> identityProvider,
                                         std::shared_ptr<HelperWirelessSettingsCoordinator> wireless) override;
  void installCoordinatorHandlers(const std::shared_ptr<HelperWirelessSettingsCoordinator>& coordinator) override;
  void pairWirelessDevice() override { flows_->pairWirelessDevice(); }
  void cancelWirelessPairing() override { flows_->cancelWirelessPairing(); }
  void refreshLocalization() override { flows_->refreshLocalization(); }
  void verifiedCableDidConnect(const Uuid& routeID) override { flows_->verifiedCableDidConnect(routeID); }
  void verifiedCableDidDisconnect(const Uuid& routeID) override { flows_->verifiedCableDidDisconnect(routeID); }
  void deactivateCablePairing() override { flows_->systemWillSleep(); }
  // The flows stop everything of theirs at once (sessions, both listeners, the QR window).
  void stopPairingSessions() override { flows_->applicationWillTerminate(); }
  void stopRecovery() override { flows_->stopWirelessRecoveryListener(); }

  const std::shared_ptr<HelperPairingFlows>& flows() const { return flows_; }

 private:
  std::weak_ptr<AppDelegate> delegate_;
  std::shared_ptr<HelperPairingFlows> flows_;
};

}  // namespace lq
