#include "app/HelperAboutMenuController.h"

#include "app/HelperVersionFormatter.h"
#include "localization/HelperLocalization.h"

namespace lq {

HelperAboutMenuController::HelperAboutMenuController(std::shared_ptr<ui::MenuItem> licensesItem,
                                                     std::shared_ptr<ui::MenuItem> supportItem,
                                                     std::vector<std::shared_ptr<ui::MenuItem>> updateItems,
                                                     std::optional<InfoDictionary> infoDictionary,
                                                     std::shared_ptr<UserDefaults> defaults, NotificationCenter& center)
    : item_(ui::MenuItem::make()),
      versionItem_(ui::MenuItem::make()),
      infoDictionary_(std::move(infoDictionary)),
      labsMenu_(HelperLabsMenuController::make(std::move(defaults), center)) {
  item_->setIdentifier("about");
  versionItem_->setIdentifier("about.version");
  versionItem_->setEnabled(false);
  auto submenu = ui::Menu::make();
  submenu->setAutoenablesItems(false);
  submenu->addItem(versionItem_);
  submenu->addItem(ui::MenuItem::separator());
  for (auto& update : updateItems) submenu->addItem(std::move(update));
  submenu->addItem(ui::MenuItem::separator());
  if (supportItem) submenu->addItem(std::move(supportItem));
  submenu->addItem(std::move(licensesItem));
  submenu->addItem(ui::MenuItem::separator());
  submenu->addItem(labsMenu_->item());
  item_->setSubmenu(submenu);
  refreshLocalization();
}

void HelperAboutMenuController::refreshLocalization() {
  const std::string language = HelperLocalization::currentLanguage();
  item_->setTitle(HelperLocalization::format("aboutHelper", {std::string(productName)}, language));
  if (const auto& submenu = item_->submenu()) submenu->setTitle(item_->title());
  versionItem_->setTitle(HelperVersionFormatter::text(infoDictionary_ ? &*infoDictionary_ : nullptr));
  labsMenu_->refreshLocalization();
}

}  // namespace lq
