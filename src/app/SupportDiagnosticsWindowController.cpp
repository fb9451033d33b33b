#include "app/SupportDiagnosticsWindowController.h"

#include <cerrno>

#include "localization/HelperLocalization.h"
#include "platform/AtomicFile.h"
#include "platform/WeakCallback.h"

namespace lq {
namespace {

using Key = SupportDiagnosticText::Key;

std::string text(Key key) { return SupportDiagnosticText::text(key); }

// Why a save failed, in the user's words: the catalog key for the system's error number.
struct SaveFailureReason {
  int error;
  std::string_view key;
};
constexpr SaveFailureReason kSaveFailureReasons[] = {
    {EACCES, "saveFailedPermission"},     {EPERM, "saveFailedPermission"}, {ENOSPC, "saveFailedDiskFull"},
    {EDQUOT, "saveFailedDiskFull"},       {EROFS, "saveFailedReadOnly"},   {ENOENT, "saveFailedFolderMissing"},
    {ENOTDIR, "saveFailedFolderMissing"},
};

std::string saveFailureReason(int error) {
  for (const auto& reason : kSaveFailureReasons)
    if (reason.error == error) return HelperLocalization::text(reason.key);
  return HelperLocalization::format("saveFailedOther", {std::int64_t{error}});
}

}  // namespace

std::shared_ptr<SupportDiagnosticsWindowController> SupportDiagnosticsWindowController::make(Environment environment) {
  std::shared_ptr<SupportDiagnosticsWindowController> controller(
      new SupportDiagnosticsWindowController(std::move(environment)));
  controller->window_->setButtonAction(
      weakCallback(controller, [](SupportDiagnosticsWindowController& self, std::size_t index) {
        switch (self.buttons_.at(index)) {
          case Key::refresh: self.refreshReport(); break;
          case Key::copy: self.copyReport(); break;
          case Key::save: self.saveReport(); break;
          default: break;
        }
      }));
  controller->refreshLocalization();
  return controller;
}

SupportDiagnosticsWindowController::SupportDiagnosticsWindowController(Environment environment)
    : env_(std::move(environment)), buttons_{Key::refresh, Key::copy, Key::save} {
  if (!env_.bundle) env_.bundle = &Bundle::main();
  if (!env_.clock) env_.clock = &Clock::system();
  ui::TextWindowOptions options;
  options.identifier = std::string(windowIdentifier);
  options.title = text(Key::report);
  options.contentSize = {720, 560};
  options.minimumSize = {420, 320};
  options.font = ui::FontKind::monospaced;
  options.pointSize = 12;
  options.textInset = {16, 16};
  for (Key key : buttons_) options.buttons.push_back(text(key));
  window_ = env_.windows->makeTextWindow(options);
}

std::shared_ptr<ui::MenuItem> SupportDiagnosticsWindowController::menuItem() {
  auto parent = ui::MenuItem::make(text(Key::title));
  parent->setIdentifier("support");
  auto submenu = ui::Menu::make(text(Key::title));
  auto website = ui::MenuItem::make(text(Key::website));
  website->setIdentifier("support.website");
  website->setAction(weakCallback(shared_from_this(),
                                  [](SupportDiagnosticsWindowController& self, ui::MenuItem&) { self.openWebsite(); }));
  auto report = ui::MenuItem::make(text(Key::report) + "…");
  report->setIdentifier("support.report");
  report->setAction(weakCallback(shared_from_this(),
                                 [](SupportDiagnosticsWindowController& self, ui::MenuItem&) { self.openReport(); }));
  submenu->addItem(website);
  submenu->addItem(report);
  parent->setSubmenu(submenu);
  parentMenuItem_ = parent;
  websiteMenuItem_ = website;
  reportMenuItem_ = report;
  return parent;
}

void SupportDiagnosticsWindowController::openWebsite() {
  const std::string address(SupportDiagnosticLinks::website());
  if (env_.urlOpener && env_.urlOpener->open(address)) return;
  // Nothing opened it (no browser on this desktop): the user gets the address to copy instead
  // of a menu item that does nothing.
  if (!env_.alerts) return;
  ui::Alert alert;
  alert.style = ui::AlertStyle::warning;
  alert.message = HelperLocalization::text("websiteOpenFailed");
  alert.informativeText = HelperLocalization::text("websiteOpenFailedBody");
  alert.textField = ui::AlertTextField{address, {}, text(Key::website), std::nullopt};
  alert.buttons = {{text(Key::copy)}, {HelperLocalization::text("ok")}};
  alert.cancelButton = 1;
  auto response = env_.alerts->runModal(alert);
  if (response.chose(0) && env_.clipboard) env_.clipboard->setText(address);
}

void SupportDiagnosticsWindowController::openReport() {
  refreshReport();
  window_->show();
}

std::string SupportDiagnosticsWindowController::reportText() const {
  auto diagnostics = env_.diagnostics ? env_.diagnostics : SupportDiagnostics::shared();
  return text(Key::together) + "\n\n" + text(Key::notice) + "\n\n" +
         diagnostics->report(*env_.bundle, env_.clock->now());
}

void SupportDiagnosticsWindowController::refreshReport() {
  if (prepareSnapshot_) {
    auto prepare = prepareSnapshot_;
    prepare();
  }
  window_->setText(reportText());
}

void SupportDiagnosticsWindowController::copyReport() {
  if (env_.clipboard) env_.clipboard->setText(window_->text());
  if (!env_.alerts) return;
  ui::Alert alert = ui::Alert::informational(text(Key::copied));
  alert.defaultButtonTitle = HelperLocalization::text("ok");
  env_.alerts->beginSheet(alert, window_.get(), nullptr);
}

void SupportDiagnosticsWindowController::saveReport() {
  if (!env_.savePanel) return;
  // The text as it is now: a refresh while the panel is open does not change what is saved.
  std::string captured = window_->text();
  env_.savePanel->beginSheet({std::string(suggestedFileName), {}}, window_.get(),
                             weakCallback(shared_from_this(), [captured = std::move(captured)](
                                                                  SupportDiagnosticsWindowController& self,
                                                                  const std::optional<std::filesystem::path>& file) {
                               if (file) self.save(*file, captured);
                             }));
}

void SupportDiagnosticsWindowController::save(const std::filesystem::path& file, const std::string& report) {
  // The text is UTF-8 already; it replaces the file whole or not at all. Readable by its owner
  // only: the user shares it deliberately.
  int error = atomicWriteFile(file, asBytes(report));
  if (error == 0 || !env_.alerts) return;
  ui::Alert alert;
  alert.style = ui::AlertStyle::warning;
  alert.message = HelperLocalization::format("saveFailed", {file.filename().string()});
  alert.informativeText = saveFailureReason(error);
  alert.defaultButtonTitle = HelperLocalization::text("ok");
  env_.alerts->beginSheet(alert, window_.get(), nullptr);
}

void SupportDiagnosticsWindowController::refreshLocalization() {
  window_->setTitle(text(Key::report));
  if (auto parent = parentMenuItem_.lock()) {
    parent->setTitle(text(Key::title));
    if (const auto& submenu = parent->submenu()) submenu->setTitle(text(Key::title));
  }
  if (auto website = websiteMenuItem_.lock()) website->setTitle(text(Key::website));
  if (auto report = reportMenuItem_.lock()) report->setTitle(text(Key::report) + "…");
  for (std::size_t i = 0; i < buttons_.size(); ++i) window_->setButtonTitle(i, text(buttons_[i]));
  if (window_->isVisible()) refreshReport();
}

}  // namespace lq
