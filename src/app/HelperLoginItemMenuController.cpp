#include "app/HelperLoginItemMenuController.h"

#include "localization/HelperLocalization.h"
#include "platform/WeakCallback.h"

namespace lq {

std::shared_ptr<HelperLoginItemMenuController> HelperLoginItemMenuController::make(
    std::shared_ptr<HelperLoginItemManaging> service, Notify notify) {
  std::shared_ptr<HelperLoginItemMenuController> controller(
      new HelperLoginItemMenuController(std::move(service), std::move(notify)));
  controller->item_->setIdentifier(std::string(itemIdentifier));
  controller->item_->setAction(
      weakCallback(controller, [](HelperLoginItemMenuController& self, ui::MenuItem&) { self.toggle(); }));
  controller->refresh();
  return controller;
}

std::shared_ptr<HelperLoginItemMenuController> HelperLoginItemMenuController::make(
    std::shared_ptr<HelperLoginItemManaging> service, std::shared_ptr<ui::AlertPresenter> alerts,
    std::function<void()> openLoginItemsSettings) {
  return make(std::move(service),
              [alerts = std::move(alerts), open = std::move(openLoginItemsSettings)](bool approval) {
                if (alerts) presentResult(approval, *alerts, open);
              });
}

HelperLoginItemMenuController::HelperLoginItemMenuController(std::shared_ptr<HelperLoginItemManaging> service,
                                                             Notify notify)
    : service_(std::move(service)), notify_(std::move(notify)), item_(ui::MenuItem::make()) {}

void HelperLoginItemMenuController::refresh() {
  item_->setTitle(HelperLocalization::text("launchAtLogin"));
  switch (service_->status()) {
    case HelperLoginItemStatus::disabled:
      item_->setState(ui::MenuItemState::off);
      item_->setToolTip({});
      break;
    case HelperLoginItemStatus::enabled:
      item_->setState(ui::MenuItemState::on);
      item_->setToolTip({});
      break;
    case HelperLoginItemStatus::requiresApproval:
      item_->setState(ui::MenuItemState::mixed);
      item_->setToolTip(HelperLocalization::text("loginApproval"));
      break;
  }
}

void HelperLoginItemMenuController::toggle() {
  const bool enable = service_->status() == HelperLoginItemStatus::disabled;
  auto changed = service_->setEnabled(enable);
  refresh();
  auto notify = notify_;
  if (!changed) {
    if (notify) notify(false);
    return;
  }
  if (service_->status() == HelperLoginItemStatus::requiresApproval && notify) notify(true);
}

void HelperLoginItemMenuController::presentResult(bool approvalRequired, ui::AlertPresenter& alerts,
                                                  const std::function<void()>& openLoginItemsSettings) {
  ui::Alert alert;
  alert.message = HelperLocalization::text(approvalRequired ? "loginApproval" : "loginFailure");
  if (approvalRequired) alert.buttons.push_back({HelperLocalization::text("openSettings")});
  alert.buttons.push_back({HelperLocalization::text("ok")});
  auto response = alerts.runModal(alert);
  if (approvalRequired && response.chose(0) && openLoginItemsSettings) openLoginItemsSettings();
}

}  // namespace lq
