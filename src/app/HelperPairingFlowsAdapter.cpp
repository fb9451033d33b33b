#include "app/HelperPairingFlowsAdapter.h"

#include "app/HelperWirelessMenuAdapter.h"

namespace lq {

HelperPairingFlowsAdapter::HelperPairingFlowsAdapter(std::weak_ptr<AppDelegate> delegate,
                                                     std::shared_ptr<HelperPairingFlows> flows)
    : delegate_(std::move(delegate)), flows_(std::move(flows)) {
  flows_->setRefreshWirelessMenu([weak = delegate_] {
    if (auto delegate = weak.lock()) delegate->refreshWirelessMenu();
  });
}

void HelperPairingFlowsAdapter::installCoordinatorHandlers(
    const std::shared_ptr<HelperWirelessSettingsCoordinator>& coordinator) {
  flows_->setCoordinator(coordinator);
}

void HelperPairingFlowsAdapter::configureCableAssistedPairingListener(
    std::shared_ptr<WirelessTLSIdentityProviding> identityProvider,
    std::shared_ptr<HelperWirelessSettingsCoordinator> wireless) {
  std::optional<Uuid> verifiedCable;
  if (auto delegate = delegate_.lock()) verifiedCable = delegate->verifiedCableGenerationID();
  flows_->configureCableAssistedPairingListener(std::move(identityProvider), wireless, verifiedCable);
}

void HelperPairingFlowsAdapter::configureWirelessRecoveryListener(
    std::shared_ptr<WirelessTLSIdentityProviding> identityProvider,
    std::shared_ptr<HelperWirelessSettingsCoordinator> wireless) {
  flows_->configureWirelessRecoveryListener(std::move(identityProvider), wireless);
  // Whether it runs is the wireless menu's rule.
  auto delegate = delegate_.lock();
  if (!delegate) return;
  if (auto menu = std::dynamic_pointer_cast<HelperWirelessMenuAdapter>(delegate->wirelessMenu())) {
    std::weak_ptr<HelperPairingFlows> weak = flows_;
    menu->setRecoveryListener({[weak] {
                                 if (auto flows = weak.lock()) flows->startWirelessRecoveryListener();
                               },
                               [weak] {
                                 if (auto flows = weak.lock()) flows->stopWirelessRecoveryListener();
                               },
                               [weak] {
                                 if (auto flows = weak.lock()) flows->cancelWirelessRecoverySession();
                               }});
  }
}

}  // namespace lq
