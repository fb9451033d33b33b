#include "app/HelperLabsMenuController.h"

#include "localization/HelperLocalization.h"
#include "platform/WeakCallback.h"
#include "wireless/HelperBluetoothLabs.h"

namespace lq {

std::shared_ptr<HelperLabsMenuController> HelperLabsMenuController::make(std::shared_ptr<UserDefaults> defaults,
                                                                         NotificationCenter& center) {
  std::shared_ptr<HelperLabsMenuController> controller(new HelperLabsMenuController(std::move(defaults), center));
  controller->bluetoothItem_->setAction(
      weakCallback(controller, [](HelperLabsMenuController& self, ui::MenuItem&) { self.toggleBluetooth(); }));
  auto submenu = ui::Menu::make();
  submenu->setAutoenablesItems(false);
  submenu->addItem(controller->bluetoothItem_);
  controller->item_->setSubmenu(submenu);
  controller->refreshLocalization();
  return controller;
}

HelperLabsMenuController::HelperLabsMenuController(std::shared_ptr<UserDefaults> defaults, NotificationCenter& center)
    : defaults_(std::move(defaults)),
      center_(center),
      item_(ui::MenuItem::make()),
      bluetoothItem_(ui::MenuItem::make()) {
  item_->setIdentifier("labs");
  bluetoothItem_->setIdentifier("labs.bluetooth");
}

void HelperLabsMenuController::refreshLocalization() {
  item_->setTitle(HelperLocalization::text("labs"));
  if (const auto& submenu = item_->submenu()) submenu->setTitle(item_->title());
  bluetoothItem_->setTitle(HelperLocalization::text("labsBluetooth"));
  bluetoothItem_->setToolTip(HelperLocalization::text("labsBluetoothHint"));
  bluetoothItem_->setState(HelperBluetoothLabs::isEnabled(*defaults_) ? ui::MenuItemState::on : ui::MenuItemState::off);
}

void HelperLabsMenuController::toggleBluetooth() {
  HelperBluetoothLabs::setEnabled(!HelperBluetoothLabs::isEnabled(*defaults_), *defaults_, center_);
  refreshLocalization();
}

}  // namespace lq
