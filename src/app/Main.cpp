// The helper's process entry. Until the application delegate composes every subsystem, the
// entry runs the Qt application with the status item and the shell's menu: the state from the
// live post-event permission, launch at login, language, About (updates, support, notices,
// Labs) and Quit.

#include <cstdlib>

#include "app/HelperAboutMenuController.h"
#include "app/HelperLanguageMenuController.h"
#include "app/HelperLoginItemMenuController.h"
#include "app/HelperStatusMenu.h"
#include "app/HelperSupportSnapshot.h"
#include "app/HelperUpdateController.h"
#include "app/OpenSourceNoticesWindowController.h"
#include "app/StatusItemAppearance.h"
#include "app/SupportDiagnosticsWindowController.h"
#include "diagnostics/StartupDiagnostics.h"
#include "localization/HelperLocalization.h"
#include "platform/Bundle.h"
#include "platform/Logger.h"
#include "platform/Process.h"
#include "platform/UserDefaults.h"
#include "platform/events/TerminationRelease.h"
#include "platform/events/X11EventSystem.h"
#include "platform/keychain/StaleTemporaryFiles.h"
#include "platform/qt/QtApplication.h"
#include "platform/qt/QtImages.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/qt/QtUserInterface.h"

namespace {

std::string stateDirectory(const std::string& bundleIdentifier) {
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/')
    return std::string(xdg) + "/" + bundleIdentifier;
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::string(home) + "/.local/state/" + bundleIdentifier;
  return {};
}

// The status item and its menu over the Qt application, until the application delegate takes
// over. Returns the application's exit code.
int runStatusItem(lq::qt::QtApplication& application) {
  using namespace lq;
  const Bundle& bundle = Bundle::main();
  auto defaults = UserDefaults::standard();
  auto alerts = qt::makeAlertPresenter();
  auto windows = qt::makeWindowPresenter();

  // The post-event permission, read live: a display that offers XTEST.
  auto events = events::X11EventSystem::open();
  bool granted = events->hasPostEventAccess();
  StartupDiagnostics::logger().notice("cg_event_post_access_initial granted=%{bool,public}d", {granted});

  auto languageMenu = HelperLanguageMenuController::make(defaults);
  auto loginItemMenu = HelperLoginItemMenuController::make(std::make_shared<HelperLoginItemService>(), alerts);
  auto notices = OpenSourceNoticesWindowController::make(
      bundle, HelperLocalization::text("licenses", HelperLocalization::currentLanguage()), *windows);
  SupportDiagnosticsWindowController::Environment support;
  support.windows = windows;
  support.alerts = alerts;
  support.savePanel = qt::makeSavePanel();
  support.clipboard = qt::makeClipboard();
  support.urlOpener = qt::makeUrlOpener();
  auto supportWindow = SupportDiagnosticsWindowController::make(support);
  auto supportSnapshot = std::make_shared<HelperSupportSnapshot>([events] { return events->hasPostEventAccess(); });
  supportWindow->setPrepareSnapshot([supportSnapshot] { supportSnapshot->prepareSupportSnapshot(std::nullopt); });

  auto updateController = HelperUpdateController::make(defaults, bundle.infoDictionary(), alerts);
  auto supportItem = supportWindow->menuItem();
  SupportDiagnostics::recordEvent("started", Clock::system().now());
  auto licensesItem = notices->menuItem();
  auto aboutMenu = std::make_shared<HelperAboutMenuController>(
      licensesItem, supportItem,
      std::vector{updateController->checkItem(), updateController->automaticItem(), updateController->sourceItem()},
      bundle.infoDictionary(), defaults);

  HelperStatusMenu::Actions actions;
  actions.quit = [&application] { application.quit(0); };
  auto statusMenu = HelperStatusMenu::make(
      {languageMenu, loginItemMenu, aboutMenu, updateController, supportWindow, notices, licensesItem, supportItem},
      [&granted] {
        return HelperStatusMenu::StateInputs{granted, false, false};
      },
      std::move(actions));
  std::weak_ptr<HelperStatusMenu> weakMenu = statusMenu;
  // No wireless menu yet: its toggle row only follows the language.
  statusMenu->setHooks({[weakMenu] {
                          if (auto menu = weakMenu.lock())
                            if (auto toggle = menu->wirelessToggleItem())
                              toggle->setTitle(HelperLocalization::text("enableWireless"));
                        },
                        nullptr});
  languageMenu->setSelectionAllowed([updateController] { return !updateController->updateSessionInProgress(); });
  languageMenu->setOnChange([weakMenu] {
    if (auto menu = weakMenu.lock()) menu->refreshLocalizedInterface();
  });

  auto statusItem = qt::makeStatusItem();
  auto presentation =
      StatusItemAppearance::makePresentation(StatusItemAppearance::bundleImageLoader(bundle, qt::canLoadImage),
                                             StatusItemAppearance::themeSymbolLoader(qt::themeHasIcon));
  StatusItemAppearance::apply(presentation, *statusItem);
  statusItem->setMenu(statusMenu->menu());
  StatusItemAppearance::apply(presentation, *statusItem);
  if (!statusItem->isHostAvailable())
    StartupDiagnostics::logger().notice("status_item_tray_host available=false action=wait", {});
  StartupDiagnostics::logger().notice("status_item_created presentation=%{public}s button_present=true",
                                      {presentation.diagnosticName});

  // The permission poll: a change is logged and shown at once.
  auto poll = repeatEvery(MainQueue::shared(), std::chrono::seconds(1), [&granted, events, weakMenu] {
    bool now = events->hasPostEventAccess();
    if (now == granted) return;
    StartupDiagnostics::logger().notice("cg_event_post_access_transition from=%{bool,public}d to=%{bool,public}d",
                                        {granted, now});
    granted = now;
    if (auto menu = weakMenu.lock()) menu->updateState();
  });

  int code = application.run();
  poll->cancel();
  StartupDiagnostics::logger().notice("helper_process_stopping code=%{public}d", {code});
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lq;
  ignoreBrokenPipeSignals();
  raiseOpenFileLimit();
  const auto& bundle = Bundle::main();
  const std::string bundleId = StartupDiagnostics::subsystem();

  std::vector<std::shared_ptr<LogSink>> sinks{std::make_shared<StderrLogSink>()};
  if (auto dir = stateDirectory(bundleId); !dir.empty())
    if (auto file = FileLogSink::open(dir + "/helper.log")) sinks.push_back(file);
  logging::setSinks(std::move(sinks));
  // Until the shell's quit path exists: a termination signal releases held input first.
  auto terminationRelease = events::releaseInputOnTerminationSignals();

  removeStaleTemporaryFilesAtLaunch(bundleId);
  UserDefaults::setStandard(UserDefaults::openFile(UserDefaults::defaultFilePath(bundleId)));
  // Before any other component exists: an explicit language choice holds for the whole process.
  HelperProcessLocalization::prepareAtLaunch(*UserDefaults::standard());

  StartupDiagnostics::logger().notice(
      "helper_process_started product=%{public}s bundle=%{public}s version=%{public}s build=%{public}s",
      {HelperProductIdentity::displayName(), bundleId, bundle.infoString(info_keys::shortVersion).value_or("?"),
       bundle.infoString(info_keys::version).value_or("?")});

  // The main queue runs on the Qt loop from here on, before anything captures it.
  auto& application =
      qt::QtApplication::start(argc, argv, {"lumiquill-helper", HelperProductIdentity::displayName(), bundleId});
  MainQueue::install(qt::QtMainQueue::make());
  return runStatusItem(application);
}
