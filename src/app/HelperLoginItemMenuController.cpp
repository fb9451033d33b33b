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
              [alerts = std::move(alerts), open = std::move(openLoginItemsSettings)](const Outcome& outcome) {
                if (alerts) presentResult(outcome, *alerts, open);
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
    const bool kept = changed.error().isEntryKept();
    if (notify) notify(Outcome{kept ? Outcome::Kind::entryKept : Outcome::Kind::failed, changed.error()});
    return;
  }
  if (service_->status() == HelperLoginItemStatus::requiresApproval && notify)
    notify(Outcome{Outcome::Kind::approvalRequired, std::nullopt});
}

void HelperLoginItemMenuController::presentResult(const Outcome& outcome, ui::AlertPresenter& alerts,
                                                  const std::function<void()>& openLoginItemsSettings) {
  ui::Alert alert;
  switch (outcome.kind) {
    case Outcome::Kind::approvalRequired:
      alert.message = HelperLocalization::text("loginApproval");
      alert.buttons.push_back({HelperLocalization::text("openSettings")});
      break;
    case Outcome::Kind::failed: alert.message = HelperLocalization::text("loginFailure"); break;
    case Outcome::Kind::entryKept: {
      alert.style = ui::AlertStyle::warning;
      alert.message = HelperLocalization::text("loginEntryKept");
      const auto entry = outcome.error ? outcome.error->entry.string() : std::string();
      if (outcome.error && outcome.error->kind == HelperLoginItemError::Kind::linkedEntry)
        alert.informativeText = HelperLocalization::format(
            "loginEntryLinked", {entry, outcome.error->linkTarget.string()});
      else
        alert.informativeText = HelperLocalization::format("loginEntryForeign", {entry});
      break;
    }
  }
  alert.buttons.push_back({HelperLocalization::text("ok")});
  auto response = alerts.runModal(alert);
  if (outcome.kind == Outcome::Kind::approvalRequired && response.chose(0) && openLoginItemsSettings)
    openLoginItemsSettings();
}

}  // namespace lq
