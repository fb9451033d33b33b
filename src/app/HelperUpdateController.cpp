#include "app/HelperUpdateController.h"

#include "diagnostics/StartupDiagnostics.h"
#include "localization/HelperLocalization.h"
#include "platform/Bytes.h"
#include "platform/WeakCallback.h"

// Settings of the build (see src/app/CMakeLists.txt).
#ifndef LQ_UPDATE_HOST
#error "LQ_UPDATE_HOST is a build setting"
#endif
#ifndef LQ_CHINA_UPDATE_HOST
#error "LQ_CHINA_UPDATE_HOST is a build setting"
#endif

namespace lq {
namespace {

std::optional<bool> boolValue(const InfoDictionary& info, std::string_view key) {
  auto it = info.find(key);
  if (it == info.end()) return std::nullopt;
  if (const auto* b = std::get_if<bool>(&it->second)) return *b;
  return std::nullopt;
}

void setOn(ui::MenuItem& item, bool on) { item.setState(on ? ui::MenuItemState::on : ui::MenuItemState::off); }

}  // namespace

UpdaterStarter platformUpdaterStarter() {
  return [](std::weak_ptr<UpdaterDelegate>) -> Result<std::shared_ptr<Updater>, std::string> {
    return failure(std::string("no update framework on this platform"));
  };
}

std::shared_ptr<HelperUpdateController> HelperUpdateController::make(std::shared_ptr<UserDefaults> defaults,
                                                                     InfoDictionary info,
                                                                     std::shared_ptr<ui::AlertPresenter> alerts,
                                                                     UpdaterStarter starter) {
  std::shared_ptr<HelperUpdateController> controller(
      new HelperUpdateController(std::move(defaults), std::move(info), std::move(alerts)));
  auto& c = *controller;
  c.checkItem_->setAction(
      weakCallback(controller, [](HelperUpdateController& self, ui::MenuItem&) { self.checkForUpdates(); }));
  c.automaticItem_->setAction(
      weakCallback(controller, [](HelperUpdateController& self, ui::MenuItem&) { self.toggleAutomaticChecks(); }));
  auto select = weakCallback(controller, &HelperUpdateController::selectSource);
  c.globalItem_->setAction(select);
  c.chinaItem_->setAction(select);
  auto submenu = ui::Menu::make();
  submenu->addItem(c.globalItem_);
  submenu->addItem(c.chinaItem_);
  submenu->setAutoenablesItems(false);
  // The controller is the submenu's delegate: it re-reads its state as the submenu opens.
  submenu->setWillOpenHandler(
      weakCallback(controller, [](HelperUpdateController& self) { self.refreshLocalization(); }));
  c.sourceItem_->setSubmenu(submenu);
  if (c.configured()) c.start(starter);
  c.refreshLocalization();
  return controller;
}

HelperUpdateController::HelperUpdateController(std::shared_ptr<UserDefaults> defaults, InfoDictionary info,
                                               std::shared_ptr<ui::AlertPresenter> alerts)
    : defaults_(std::move(defaults)),
      info_(std::move(info)),
      alerts_(std::move(alerts)),
      checkItem_(ui::MenuItem::make()),
      sourceItem_(ui::MenuItem::make()),
      automaticItem_(ui::MenuItem::make()),
      globalItem_(ui::MenuItem::make()),
      chinaItem_(ui::MenuItem::make()) {
  checkItem_->setIdentifier("update.check");
  automaticItem_->setIdentifier("update.automatic");
  sourceItem_->setIdentifier("update.source");
  globalItem_->setIdentifier("update.source.global");
  globalItem_->setRepresentedValue(std::string(globalSource));
  chinaItem_->setIdentifier("update.source.cn");
  chinaItem_->setRepresentedValue(std::string(chinaSource));
}

void HelperUpdateController::start(const UpdaterStarter& starter) {
  auto started = starter ? starter(weak_from_this()) : platformUpdaterStarter()(weak_from_this());
  if (started && *started) {
    updater_ = std::move(*started);
    return;
  }
  StartupDiagnostics::logger().error("updater_start_failed error=%{public}s",
                                     {started ? std::string("no updater") : started.error()});
}

bool HelperUpdateController::isConfigured(const InfoDictionary& info) {
  auto key = info.find(info_keys::updatePublicKey);
  if (key == info.end()) return false;
  const auto* text = std::get_if<std::string>(&key->second);
  if (!text) return false;
  auto decoded = base64Decode(*text);
  if (!decoded || decoded->size() != 32) return false;
  return boolValue(info, info_keys::updateFeedReady).value_or(false);
}

bool HelperUpdateController::configured() const { return isConfigured(info_); }

bool HelperUpdateController::chinaReady() const {
  return boolValue(info_, info_keys::chinaUpdateFeedReady).value_or(false);
}

bool HelperUpdateController::usesChina() const {
  return chinaReady() && defaults_->string(sourceKey) == std::string(chinaSource);
}

bool HelperUpdateController::updateSessionInProgress() const { return updater_ && updater_->sessionInProgress(); }

void HelperUpdateController::refreshLocalization() {
  const bool ready = chinaReady();
  checkItem_->setTitle(HelperLocalization::text("checkUpdates"));
  sourceItem_->setTitle(HelperLocalization::text("updateSource"));
  automaticItem_->setTitle(HelperLocalization::text("automaticUpdateChecks"));
  globalItem_->setTitle(HelperLocalization::text("globalUpdateSource"));
  chinaItem_->setTitle(HelperLocalization::text(ready ? "chinaUpdateSource" : "chinaUpdateSourceUnavailable"));

  setOn(*automaticItem_, updater_ && updater_->automaticallyChecksForUpdates());
  automaticItem_->setEnabled(updater_ != nullptr);

  const bool china = usesChina();
  setOn(*globalItem_, !china);
  setOn(*chinaItem_, china);

  // The source can change only while no update session runs; the check item always works.
  const bool idle = !updateSessionInProgress();
  sourceItem_->setEnabled(idle);
  globalItem_->setEnabled(idle);
  chinaItem_->setEnabled(ready && idle);
  checkItem_->setEnabled(true);
}

void HelperUpdateController::checkForUpdates() {
  if (updater_) {
    updater_->checkForUpdates();
    return;
  }
  if (!alerts_) return;
  ui::Alert alert = ui::Alert::informational(HelperLocalization::text("updatesUnavailable"),
                                             HelperLocalization::text("updatesUnavailableBody"));
  alert.defaultButtonTitle = HelperLocalization::text("ok");
  alerts_->runModal(alert);
}

void HelperUpdateController::toggleAutomaticChecks() {
  if (!updater_) return;
  updater_->setAutomaticallyChecksForUpdates(!updater_->automaticallyChecksForUpdates());
  refreshLocalization();
}

void HelperUpdateController::selectSource(ui::MenuItem& sender) {
  if (updateSessionInProgress()) return;
  const auto* value = std::any_cast<std::string>(&sender.representedValue());
  if (!value) return;
  // The mirror cannot be chosen while the bundle says it is not ready.
  if (*value != globalSource && !(*value == chinaSource && chinaReady())) return;
  if (defaults_->string(sourceKey) == *value) return;
  defaults_->setString(sourceKey, *value);
  if (updater_) updater_->resetUpdateCycleAfterShortDelay();
  refreshLocalization();
}

std::string HelperUpdateController::feedURLString() {
  return chinaReady() && defaults_->string(sourceKey) == std::string(chinaSource) ? chinaFeedURL() : globalFeedURL();
}

void HelperUpdateController::updaterWillInstallUpdate() {
  if (auto callback = prepareForInstallation_) callback();
}

void HelperUpdateController::updaterDidAbort(const std::string&) {
  if (auto callback = installationAborted_) callback();
}

std::string HelperUpdateController::globalFeedURL() { return "https://" LQ_UPDATE_HOST + std::string(feedPath); }
std::string HelperUpdateController::chinaFeedURL() { return "https://" LQ_CHINA_UPDATE_HOST + std::string(feedPath); }

}  // namespace lq
