#pragma once
// The About item of the status menu and its submenu: the version row, the update controls,
// support, the licence notices and Labs.
//
// Main thread only.

#include <memory>
#include <optional>
#include <vector>

#include "app/HelperLabsMenuController.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Menu.h"

namespace lq {

class HelperAboutMenuController {
 public:
  // Builds the submenu once, in this order: the version row (disabled), a separator, the
  // update items as given, a separator, the support item (when given), the licences item, a
  // separator, the Labs item. The submenu does not enable items by itself, so each keeps what
  // its owner set.
  HelperAboutMenuController(std::shared_ptr<ui::MenuItem> licensesItem, std::shared_ptr<ui::MenuItem> supportItem,
                            std::vector<std::shared_ptr<ui::MenuItem>> updateItems,
                            std::optional<InfoDictionary> infoDictionary, std::shared_ptr<UserDefaults> defaults,
                            NotificationCenter& center = NotificationCenter::defaultCenter());
  HelperAboutMenuController(const HelperAboutMenuController&) = delete;
  HelperAboutMenuController& operator=(const HelperAboutMenuController&) = delete;

  const std::shared_ptr<ui::MenuItem>& item() const { return item_; }
  const std::shared_ptr<ui::MenuItem>& versionItem() const { return versionItem_; }
  const std::shared_ptr<HelperLabsMenuController>& labsMenu() const { return labsMenu_; }

  // "aboutHelper" with "Lumiquill Helper" on the item and its submenu, the version row, and the
  // Labs menu, in the current language.
  void refreshLocalization();

  // The product's name in the About title: fixed, not read from the bundle.
  static constexpr std::string_view productName = "Lumiquill Helper";

 private:
  std::shared_ptr<ui::MenuItem> item_;
  std::shared_ptr<ui::MenuItem> versionItem_;
  std::optional<InfoDictionary> infoDictionary_;
  std::shared_ptr<HelperLabsMenuController> labsMenu_;
};

}  // namespace lq
