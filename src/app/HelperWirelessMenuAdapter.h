#pragma once
// The delegate's wireless-menu part over HelperWirelessMenuController: the controller is made
// once the delegate has its status menu (and, when the wireless side exists, its coordinator),
// on the first refresh; the switch offers of the coordinator go through the controller's
// debouncer. The delegate installs the coordinator's callbacks itself, so the controller's
// installCoordinatorHandlers() is not used.
//
// Main thread only.

#include <memory>

#include "app/AppDelegate.h"
#include "devices/HelperWirelessMenuController.h"

namespace lq {

class HelperWirelessMenuAdapter final : public HelperWirelessMenuPart,
                                        public std::enable_shared_from_this<HelperWirelessMenuAdapter> {
 public:
  explicit HelperWirelessMenuAdapter(std::weak_ptr<AppDelegate> delegate) : delegate_(std::move(delegate)) {}

  void refreshWirelessMenu() override;
  void presentDeviceSelectionSuggestion(const HelperDeviceSelectionSuggestion& suggestion) override;
  void toggleWireless() override;

  // The controller, made on first use once the status menu exists; null before.
  std::shared_ptr<HelperWirelessMenuController> controller();
  // The pairing flows' recovery listener, handed on to the controller (now or when it is made).
  void setRecoveryListener(HelperWirelessMenuController::RecoveryListener listener);

 private:
  std::weak_ptr<AppDelegate> delegate_;
  std::shared_ptr<HelperWirelessMenuController> controller_;
  std::optional<HelperWirelessMenuController::RecoveryListener> recoveryListener_;
};

}  // namespace lq
