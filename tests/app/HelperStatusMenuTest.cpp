// The helper's state and the status menu: the rows and their titles in three languages, the
// state table, the support record it keeps, the refresh when the menu opens, and the Qt menu
// that mirrors it.

#include <gtest/gtest.h>

#include "FakeUpdater.h"
#include "ShellTestSupport.h"
#include "app/HelperStatusMenu.h"
#include "platform/qt/QtApplication.h"
#include "platform/qt/QtMenuMirror.h"
#include "platform/testing/VirtualTime.h"
#include "platform/ui/testing/FakeUserInterface.h"

namespace lq {
namespace {

using Inputs = HelperStatusMenu::StateInputs;
using Value = SupportDiagnostics::Value;
using Field = SupportDiagnostics::Field;

class FakeLoginService final : public HelperLoginItemManaging {
 public:
  HelperLoginItemStatus status() const override { return current; }
  Result<void, HelperLoginItemError> setEnabled(bool enabled) override {
    current = enabled ? HelperLoginItemStatus::enabled : HelperLoginItemStatus::disabled;
    return {};
  }
  HelperLoginItemStatus current = HelperLoginItemStatus::disabled;
};

class HelperStatusMenuTest : public ::testing::Test {
 protected:
  std::shared_ptr<HelperStatusMenu> makeMenu(bool withActions = true) {
    languages_ = HelperLanguageMenuController::make(shell_.defaults);
    login_ = HelperLoginItemMenuController::make(std::make_shared<FakeLoginService>(), alerts_);
    update_ = HelperUpdateController::make(shell_.defaults, info_, alerts_, testing::starterOf(updater_));
    SupportDiagnosticsWindowController::Environment support;
    support.windows = windows_;
    support.alerts = alerts_;
    support.clock = &clock_;
    supportWindow_ = SupportDiagnosticsWindowController::make(support);
    Bundle bundle("app.lumiquill.helper", {});
    notices_ = OpenSourceNoticesWindowController::make(bundle, "Open Source Licenses", *windows_);
    auto supportItem = supportWindow_->menuItem();
    auto licensesItem = notices_->menuItem();
    about_ = std::make_shared<HelperAboutMenuController>(
        licensesItem, supportItem, std::vector{update_->checkItem(), update_->automaticItem(), update_->sourceItem()},
        InfoDictionary{{"CFBundleShortVersionString", std::string("1.2.0")}, {"CFBundleVersion", std::string("42")}},
        shell_.defaults);
    HelperStatusMenu::Actions actions;
    if (withActions) {
      auto record = [this](std::string name) { return [this, name] { actions_.push_back(name); }; };
      actions = {record("requestAccessibilityAccess"), record("toggleWireless"), record("pairWirelessDevice"),
                 record("cancelWirelessPairing"),      record("restartHelper"),  record("quit")};
    }
    HelperStatusMenu::Environment environment;
    environment.clock = &clock_;
    environment.displayName = "Lumiquill Helper";
    return HelperStatusMenu::make(
        {languages_, login_, about_, update_, supportWindow_, notices_, licensesItem, supportItem},
        [this] { return inputs_; }, std::move(actions), environment);
  }

  static std::vector<std::string> identifiers(const ui::Menu& menu) {
    std::vector<std::string> ids;
    for (const auto& item : menu.items())
      ids.push_back(item->isSeparator() && item->identifier().empty() ? "-" : item->identifier());
    return ids;
  }
  static std::vector<std::string> visibleTitles(const ui::Menu& menu) {
    std::vector<std::string> titles;
    for (const auto& item : menu.items())
      if (!item->isHidden()) titles.push_back(item->isSeparator() ? "-" : item->title());
    return titles;
  }

  testing::ShellScope shell_;
  testing::VirtualClock clock_;
  Inputs inputs_;
  InfoDictionary info_;
  std::vector<std::string> actions_;
  std::shared_ptr<ui::testing::FakeAlertPresenter> alerts_ = std::make_shared<ui::testing::FakeAlertPresenter>();
  std::shared_ptr<ui::testing::FakeWindowPresenter> windows_ = std::make_shared<ui::testing::FakeWindowPresenter>();
  std::shared_ptr<testing::FakeUpdater> updater_;
  std::shared_ptr<HelperLanguageMenuController> languages_;
  std::shared_ptr<HelperLoginItemMenuController> login_;
  std::shared_ptr<HelperUpdateController> update_;
  std::shared_ptr<SupportDiagnosticsWindowController> supportWindow_;
  std::shared_ptr<OpenSourceNoticesWindowController> notices_;
  std::shared_ptr<HelperAboutMenuController> about_;
};

TEST_F(HelperStatusMenuTest, TheFourteenRowsInOrderInEnglishGermanAndJapanese) {
  auto menu = makeMenu();
  EXPECT_EQ(identifiers(*menu->menu()),
            (std::vector<std::string>{"state", "accessibility.separator", "accessibility", "-", "wireless.toggle",
                                      "wireless.pair", "wireless.cancel", "-", "LumiquillLaunchAtLogin", "language",
                                      "about", "-", "restart", "quit"}));
  EXPECT_EQ(
      visibleTitles(*menu->menu()),
      (std::vector<std::string>{"Control Permission Required", "-", "Set Up Control Permission…", "-",
                                "Enable Wireless", "Pair New Device…", "Cancel Pairing", "-", "Launch at Login",
                                "English", "About Lumiquill Helper", "-", "Restart Helper", "Quit Lumiquill Helper"}));
  EXPECT_FALSE(menu->stateItem()->isEffectivelyEnabled());
  EXPECT_EQ(menu->quitItem()->keyEquivalent(), "q");
  for (const auto& item : menu->menu()->items())
    if (item != menu->quitItem()) {
      EXPECT_EQ(item->keyEquivalent(), "") << item->identifier();
    }

  // The About submenu: version, updates, support, licences, Labs.
  std::vector<std::string> about;
  for (const auto& item : about_->item()->submenu()->items())
    about.push_back(item->isSeparator() ? "-" : item->title());
  EXPECT_EQ(about, (std::vector<std::string>{"Helper 1.2.0 (42) · Protocol v1", "-", "Check for Updates…",
                                             "Automatically Check for Updates", "Update Source", "-",
                                             "Help & Diagnostics", "Open Source Licenses…", "-", "Labs"}));

  // The wireless toggle belongs to the wireless menu, whose hook re-titles it.
  shell_.select("de");
  menu->refreshLocalizedInterface();
  EXPECT_EQ(visibleTitles(*menu->menu()),
            (std::vector<std::string>{"Steuerungsberechtigung erforderlich", "-", "Steuerungsberechtigung einrichten…",
                                      "-", "Enable Wireless", "Neues Gerät koppeln…", "Kopplung abbrechen", "-",
                                      "Beim Anmelden starten", "Deutsch", "Über Lumiquill Helper", "-",
                                      "Helper neu starten", "Lumiquill Helper beenden"}));
  EXPECT_EQ(supportWindow_->window()->title(), "Diagnosebericht");

  shell_.select("ja");
  inputs_.postEventAccessGranted = true;
  menu->refreshLocalizedInterface();
  EXPECT_EQ(visibleTitles(*menu->menu()),
            (std::vector<std::string>{"実行中", "-", "Enable Wireless", "新しいデバイスをペアリング…",
                                      "ペアリングをキャンセル", "-", "ログイン時に起動", "日本語",
                                      "Lumiquill Helper について", "-", "Helper を再起動", "Lumiquill Helper を終了"}));
}

TEST_F(HelperStatusMenuTest, StateFollowsPermissionRuntimeFailureAndRecovery) {
  struct Case {
    Inputs inputs;
    HelperState state;
    const char* row;
    const char* permissionTitle;
    bool permissionHidden;
    Value readiness;
  };
  const Case cases[] = {
      {{false, false, false},
       HelperState::setupRequired,
       "Control Permission Required",
       "Set Up Control Permission…",
       false,
       Value::setupRequired},
      {{true, false, false}, HelperState::running, "Running", "Set Up Control Permission…", true, Value::ready},
      {{true, true, false},
       HelperState::inputNeedsRestart,
       "Input Needs Restart",
       "Set Up Control Permission…",
       true,
       Value::inputNeedsRestart},
      // Losing the permission after a failure shows setup required.
      {{false, true, false},
       HelperState::setupRequired,
       "Control Permission Required",
       "Set Up Control Permission…",
       false,
       Value::setupRequired},
      // While the recovery waits for the finish, the rows stay with the finish title.
      {{true, false, true}, HelperState::running, "Running", "Finish Setup & Restart Helper…", false, Value::ready},
      {{false, false, true},
       HelperState::setupRequired,
       "Control Permission Required",
       "Finish Setup & Restart Helper…",
       false,
       Value::setupRequired},
  };
  auto menu = makeMenu();
  for (const auto& c : cases) {
    inputs_ = c.inputs;
    menu->updateState();
    SCOPED_TRACE(c.row);
    EXPECT_EQ(menu->state(), c.state);
    EXPECT_EQ(menu->stateItem()->title(), c.row);
    EXPECT_EQ(menu->accessibilityItem()->title(), c.permissionTitle);
    EXPECT_EQ(menu->accessibilityItem()->isHidden(), c.permissionHidden);
    EXPECT_EQ(menu->accessibilitySeparatorItem()->isHidden(), c.permissionHidden);
    EXPECT_TRUE(menu->accessibilityItem()->isEnabled());
    EXPECT_EQ(shell_.diagnostics().value(Field::accessibility),
              c.inputs.postEventAccessGranted ? Value::granted : Value::denied);
    EXPECT_EQ(shell_.diagnostics().value(Field::inputReadiness), c.readiness);
  }
}

TEST_F(HelperStatusMenuTest, ALatchedRuntimeFailureRecordsInputEngineOnEveryUpdateButKeepsOneEntry) {
  auto menu = makeMenu();
  inputs_ = {true, true, false};
  menu->updateState();
  menu->updateState();
  menu->updateState();
  int inputEngine = 0;
  for (const auto& e : shell_.diagnostics().events()) inputEngine += e.text == "event=inputEngine";
  EXPECT_EQ(inputEngine, 1);
}

TEST_F(HelperStatusMenuTest, OpeningTheStatusMenuRefreshesAndOpeningASubmenuDoesNot) {
  auto menu = makeMenu();
  int wirelessRefreshes = 0, pairingRefreshes = 0;
  menu->setHooks({[&] { ++wirelessRefreshes; }, [&] { ++pairingRefreshes; }});
  shell_.select("de");
  about_->item()->submenu()->menuWillOpen();
  EXPECT_EQ(menu->quitItem()->title(), "Quit Lumiquill Helper");
  EXPECT_EQ(wirelessRefreshes, 0);

  menu->menu()->menuWillOpen();
  EXPECT_EQ(menu->quitItem()->title(), "Lumiquill Helper beenden");
  EXPECT_EQ(about_->item()->title(), "Über Lumiquill Helper");
  EXPECT_EQ(about_->labsMenu()->item()->title(), "Experimentelle Funktionen");
  EXPECT_EQ(update_->checkItem()->title(), "Nach Updates suchen…");
  EXPECT_EQ(notices_->window()->title(), "Open-Source-Lizenzen");
  EXPECT_EQ(wirelessRefreshes, 1);
  EXPECT_EQ(pairingRefreshes, 1);
}

TEST_F(HelperStatusMenuTest, LanguageChoiceIsLockedWhileAnUpdateSessionRuns) {
  info_ = {{std::string(info_keys::updatePublicKey), std::string(44 - 1, 'A') + "="},
           {std::string(info_keys::updateFeedReady), true}};
  updater_ = std::make_shared<testing::FakeUpdater>();
  auto menu = makeMenu();
  ASSERT_TRUE(update_->hasUpdater());
  updater_->inSession = true;
  menu->refreshLocalizedInterface();
  EXPECT_FALSE(languages_->item()->isEnabled());
  updater_->inSession = false;
  menu->refreshLocalizedInterface();
  EXPECT_TRUE(languages_->item()->isEnabled());
}

TEST_F(HelperStatusMenuTest, RowsRunTheDelegatesActionsAndRowsWithoutOneAreDisabled) {
  auto menu = makeMenu();
  for (const char* id : {"accessibility", "wireless.toggle", "wireless.pair", "wireless.cancel", "restart", "quit"})
    EXPECT_TRUE(menu->menu()->itemWithIdentifier(id)->performAction()) << id;
  EXPECT_EQ(actions_, (std::vector<std::string>{"requestAccessibilityAccess", "toggleWireless", "pairWirelessDevice",
                                                "cancelWirelessPairing", "restartHelper", "quit"}));

  auto bare = makeMenu(false);
  EXPECT_FALSE(bare->restartItem()->isEffectivelyEnabled());
  EXPECT_FALSE(bare->wirelessToggleItem()->isEffectivelyEnabled());
}

TEST_F(HelperStatusMenuTest, TheQtMenuMirrorsTheStatusMenu) {
  qt::QtApplication::ensure();
  inputs_.postEventAccessGranted = true;
  auto menu = makeMenu();
  qt::QtMenuMirror mirror(menu->menu());
  auto shown = mirror.describe();
  EXPECT_EQ(shown.visibleTexts(),
            (std::vector<std::string>{"Running", "-", "Enable Wireless", "Pair New Device…", "Cancel Pairing", "-",
                                      "Launch at Login", "English", "About Lumiquill Helper", "-", "Restart Helper",
                                      "Quit Lumiquill Helper"}));
  EXPECT_EQ(shown.find("quit")->shortcut, "Ctrl+Q");
  EXPECT_FALSE(shown.find("state")->enabled);
  const auto* about = shown.find("about");
  ASSERT_TRUE(about && about->submenu);
  EXPECT_EQ(about->submenu->visibleTexts(),
            (std::vector<std::string>{"Helper 1.2.0 (42) · Protocol v1", "-", "Check for Updates…",
                                      "Automatically Check for Updates", "Update Source", "-", "Help && Diagnostics",
                                      "Open Source Licenses…", "-", "Labs"}));
  EXPECT_FALSE(shown.find("about.version")->enabled);
  EXPECT_FALSE(shown.find("update.automatic")->enabled);
  EXPECT_TRUE(shown.find("update.check")->enabled);

  // Choosing German and opening the menu re-titles the Qt menu in place.
  shell_.select("de");
  menu->menu()->menuWillOpen();
  shown = mirror.describe();
  EXPECT_EQ(shown.find("quit")->text, "Lumiquill Helper beenden");
  EXPECT_EQ(shown.find("support")->text, "Hilfe && Diagnose");
  EXPECT_EQ(shown.find("support.report")->text, "Diagnosebericht…");
}

}  // namespace
}  // namespace lq
