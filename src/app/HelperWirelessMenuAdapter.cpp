#include "app/HelperWirelessMenuAdapter.h"

namespace lq {

std::shared_ptr<HelperWirelessMenuController> HelperWirelessMenuAdapter::controller() {
  if (controller_) return controller_;
  auto delegate = delegate_.lock();
  if (!delegate || !delegate->statusMenu()) return nullptr;
  std::weak_ptr<AppDelegate> weak = delegate;
  HelperWirelessMenuController::Dependencies dependencies;
  dependencies.coordinator = delegate->wirelessCoordinator();
  dependencies.rows = delegate->statusMenu()->wirelessMenuRows();
  dependencies.alerts = delegate->environment().alerts;
  dependencies.state = [weak] {
    auto self = weak.lock();
    return self ? self->state() : HelperState::setupRequired;
  };
  dependencies.prepareSupportSnapshot = [weak](const HelperWirelessSnapshot& snapshot) {
    if (auto self = weak.lock()) self->prepareSupportSnapshot(snapshot);
  };
  dependencies.transportConnector = [weak]() -> std::shared_ptr<HelperTransportConnector> {
    auto self = weak.lock();
    return self ? self->transportConnector() : nullptr;
  };
  if (recoveryListener_) dependencies.recoveryListener = *recoveryListener_;
  HelperWirelessMenuController::Environment environment;
  environment.mainQueue = delegate->environment().mainQueue;
  controller_ = HelperWirelessMenuController::make(std::move(dependencies), std::move(environment));
  return controller_;
}

void HelperWirelessMenuAdapter::setRecoveryListener(HelperWirelessMenuController::RecoveryListener listener) {
  recoveryListener_ = listener;
  if (controller_) controller_->setRecoveryListener(std::move(listener));
}

void HelperWirelessMenuAdapter::refreshWirelessMenu() {
  if (auto menu = controller()) menu->refreshWirelessMenu();
}

void HelperWirelessMenuAdapter::toggleWireless() {
  if (auto menu = controller()) menu->toggleWireless();
}

void HelperWirelessMenuAdapter::presentDeviceSelectionSuggestion(const HelperDeviceSelectionSuggestion& suggestion) {
  auto delegate = delegate_.lock();
  auto menu = controller();
  if (!delegate || !menu) return;
  std::weak_ptr<HelperWirelessMenuController> weakMenu = menu;
  std::weak_ptr<HelperWirelessSettingsCoordinator> weakCoordinator = delegate->wirelessCoordinator();
  // Only the newest offer survives the 4 s wait, and only while the coordinator still holds it.
  delegate->environment().mainQueue->async([weakMenu, weakCoordinator, suggestion] {
    auto self = weakMenu.lock();
    if (!self || !weakCoordinator.lock()) return;
    self->deviceSwitchPromptDebouncer()->offerIfStillValid(
        [weakCoordinator, suggestion] {
          auto coordinator = weakCoordinator.lock();
          return coordinator && coordinator->selectionSuggestionIsStillValid(suggestion);
        },
        [weakMenu, suggestion] {
          if (auto menu = weakMenu.lock()) menu->offerDeviceSelectionSwitch(suggestion);
        });
  });
}

}  // namespace lq
