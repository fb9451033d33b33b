#include "app/HelperLanguageMenuController.h"

#include <string_view>

#include "localization/HelperLocalization.h"
#include "platform/WeakCallback.h"

namespace lq {

std::shared_ptr<HelperLanguageMenuController> HelperLanguageMenuController::make(
    std::shared_ptr<UserDefaults> defaults, PreferredLanguages preferredLanguages) {
  std::shared_ptr<HelperLanguageMenuController> controller(
      new HelperLanguageMenuController(std::move(defaults), std::move(preferredLanguages)));
  controller->refresh();
  return controller;
}

HelperLanguageMenuController::HelperLanguageMenuController(std::shared_ptr<UserDefaults> defaults,
                                                           PreferredLanguages preferredLanguages)
    : defaults_(std::move(defaults)),
      preferredLanguages_(preferredLanguages ? std::move(preferredLanguages)
                                             : PreferredLanguages(&HelperLocalization::preferredLanguages)),
      item_(ui::MenuItem::make()) {
  item_->setIdentifier("language");
}

std::string HelperLanguageMenuController::entryIdentifier(std::string_view value) {
  return "language." + std::string(value);
}

void HelperLanguageMenuController::refresh() {
  const std::string selection = HelperLocalization::selected(*defaults_);
  const std::string language = HelperLocalization::resolve(selection, preferredLanguages_());
  const std::string_view nativeName = HelperLocalization::nativeName(language);

  if (selection == HelperLocalization::automaticSelection) {
    // Chinese titles take full-width parentheses without a space.
    bool chinese = language.starts_with("zh");
    item_->setTitle(HelperLocalization::text("automatic", language) + (chinese ? "（" : " (") +
                    std::string(nativeName) + (chinese ? "）" : ")"));
  } else {
    item_->setTitle(std::string(nativeName));
  }
  std::string toolTip = HelperLocalization::text("chooseLanguage", language);
  item_->setToolTip(toolTip);
  item_->setImage("globe", toolTip);

  auto submenu = ui::Menu::make();
  auto addEntry = [&](std::string_view value, std::string title) {
    auto entry = ui::MenuItem::make(std::move(title));
    entry->setIdentifier(entryIdentifier(value));
    entry->setKeyEquivalent("");
    entry->setRepresentedValue(std::string(value));
    entry->setState(value == selection ? ui::MenuItemState::on : ui::MenuItemState::off);
    entry->setAction(weakCallback(shared_from_this(), &HelperLanguageMenuController::selectLanguage));
    submenu->addItem(std::move(entry));
  };
  addEntry(HelperLocalization::automaticSelection, HelperLocalization::text("followSystem", language));
  submenu->addItem(ui::MenuItem::separator());
  for (std::size_t i = 0; i < HelperLocalization::languages.size(); ++i)
    addEntry(HelperLocalization::languages[i], std::string(HelperLocalization::nativeNames[i]));
  item_->setSubmenu(std::move(submenu));
}

void HelperLanguageMenuController::selectLanguage(ui::MenuItem& sender) {
  if (selectionAllowed_ && !selectionAllowed_()) return;
  const auto* value = std::any_cast<std::string>(&sender.representedValue());
  if (!value) return;
  std::string stored =
      HelperLocalization::languageIndex(*value) ? *value : std::string(HelperLocalization::automaticSelection);
  defaults_->setString(HelperLocalization::selectionKey, std::move(stored));
  refresh();
  if (onChange_) {
    auto onChange = onChange_;
    onChange();
  }
}

void HelperLanguageMenuController::setSelectionEnabled(bool enabled) {
  item_->setEnabled(enabled);
  const auto& submenu = item_->submenu();
  if (!submenu) return;
  submenu->setAutoenablesItems(false);
  for (const auto& entry : submenu->items())
    if (!entry->isSeparator()) entry->setEnabled(enabled);
}

}  // namespace lq
