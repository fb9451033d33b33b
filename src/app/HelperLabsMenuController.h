#pragma once
// The Labs item of the About submenu, with the experimental Bluetooth switch.
//
// Main thread only; the switch's action holds the controller weakly.

#include <memory>

#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Menu.h"

namespace lq {

class HelperLabsMenuController : public std::enable_shared_from_this<HelperLabsMenuController> {
 public:
  // The flag lives in `defaults` (the standard ones in the helper, which the wireless runtime
  // reads too); changes are posted on `center`.
  static std::shared_ptr<HelperLabsMenuController> make(
      std::shared_ptr<UserDefaults> defaults, NotificationCenter& center = NotificationCenter::defaultCenter());
  HelperLabsMenuController(const HelperLabsMenuController&) = delete;
  HelperLabsMenuController& operator=(const HelperLabsMenuController&) = delete;

  const std::shared_ptr<ui::MenuItem>& item() const { return item_; }
  const std::shared_ptr<ui::MenuItem>& bluetoothItem() const { return bluetoothItem_; }

  // "labs" on the item and its submenu; "labsBluetooth" with the "labsBluetoothHint" tool tip
  // on the switch, on exactly when the flag is.
  void refreshLocalization();
  // Inverts the flag through HelperBluetoothLabs (one notification per change), then refreshes.
  void toggleBluetooth();

 private:
  HelperLabsMenuController(std::shared_ptr<UserDefaults> defaults, NotificationCenter& center);

  std::shared_ptr<UserDefaults> defaults_;
  NotificationCenter& center_;
  std::shared_ptr<ui::MenuItem> item_;
  std::shared_ptr<ui::MenuItem> bluetoothItem_;
};

}  // namespace lq
