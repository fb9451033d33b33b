// The update controller: when a build counts as configured, the items' titles and states, the
// source rules, the feed, the installation callbacks, a failed start, and the explanation a
// build without updates gives.

#include <gtest/gtest.h>

#include "FakeUpdater.h"
#include "ShellTestSupport.h"
#include "app/HelperUpdateController.h"
#include "platform/Bytes.h"
#include "platform/Logger.h"
#include "platform/ui/testing/FakeUserInterface.h"

namespace lq {
namespace {

using State = ui::MenuItemState;

std::string keyOfLength(std::size_t bytes) { return base64Encode(Bytes(bytes, 7)); }

class HelperUpdateControllerTest : public ::testing::Test {
 protected:
  std::shared_ptr<HelperUpdateController> make(InfoDictionary info,
                                               std::shared_ptr<testing::FakeUpdater> updater = {}) {
    return HelperUpdateController::make(shell_.defaults, std::move(info), alerts_, testing::starterOf(updater));
  }
  static InfoDictionary configuredInfo(bool chinaReady = false) {
    return {{std::string(info_keys::updatePublicKey), keyOfLength(32)},
            {std::string(info_keys::updateFeedReady), true},
            {std::string(info_keys::chinaUpdateFeedReady), chinaReady}};
  }

  testing::ShellScope shell_;
  std::shared_ptr<ui::testing::FakeAlertPresenter> alerts_ = std::make_shared<ui::testing::FakeAlertPresenter>();
};

TEST_F(HelperUpdateControllerTest, ConfiguredOnlyWithA32ByteKeyAndTheReadyFlag) {
  const std::string key = std::string(info_keys::updatePublicKey);
  const std::string ready = std::string(info_keys::updateFeedReady);
  struct Case {
    const char* name;
    InfoDictionary info;
    bool configured;
  };
  const Case cases[] = {
      {"key and flag", {{key, keyOfLength(32)}, {ready, true}}, true},
      {"no key", {{ready, true}}, false},
      {"31 bytes", {{key, keyOfLength(31)}, {ready, true}}, false},
      {"33 bytes", {{key, keyOfLength(33)}, {ready, true}}, false},
      {"not Base64", {{key, std::string("not base64!")}, {ready, true}}, false},
      {"with a line break", {{key, keyOfLength(32).insert(8, "\n")}, {ready, true}}, false},
      {"key not a text", {{key, std::int64_t{32}}, {ready, true}}, false},
      {"flag false", {{key, keyOfLength(32)}, {ready, false}}, false},
      {"flag a text", {{key, keyOfLength(32)}, {ready, std::string("YES")}}, false},
      {"no flag", {{key, keyOfLength(32)}}, false},
      {"this build", Bundle::main().infoDictionary(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(HelperUpdateController::isConfigured(c.info), c.configured) << c.name;
}

TEST_F(HelperUpdateControllerTest, WithoutUpdatesTheItemsStayAndTheCheckExplainsInTheCurrentLanguage) {
  auto updater = std::make_shared<testing::FakeUpdater>();
  auto controller = make({}, updater);
  EXPECT_FALSE(controller->hasUpdater());  // not configured: never started
  EXPECT_EQ(controller->checkItem()->title(), "Check for Updates…");
  EXPECT_EQ(controller->automaticItem()->title(), "Automatically Check for Updates");
  EXPECT_EQ(controller->sourceItem()->title(), "Update Source");
  EXPECT_EQ(controller->globalItem()->title(), "Global");
  EXPECT_EQ(controller->chinaItem()->title(), "China Mainland Mirror (Coming Later)");
  EXPECT_TRUE(controller->checkItem()->isEnabled());
  EXPECT_FALSE(controller->automaticItem()->isEnabled());
  EXPECT_EQ(controller->automaticItem()->state(), State::off);
  EXPECT_TRUE(controller->sourceItem()->isEnabled());
  EXPECT_TRUE(controller->globalItem()->isEnabled());
  EXPECT_FALSE(controller->chinaItem()->isEnabled());
  EXPECT_FALSE(controller->sourceItem()->submenu()->autoenablesItems());

  EXPECT_TRUE(controller->checkItem()->performAction());
  ASSERT_EQ(alerts_->presented().size(), 1u);
  const auto& alert = alerts_->last();
  EXPECT_TRUE(alert.modal);
  EXPECT_EQ(alert.alert.message, "Updates Are Not Configured");
  // The Linux wording: no Mac in it.
  EXPECT_EQ(alert.alert.informativeText,
            "This build has no active signed update feed. Download a released Helper from the Lumiquill website. "
            "This does not mean you have the latest version.");
  EXPECT_TRUE(alert.alert.buttons.empty());
  EXPECT_EQ(alert.alert.defaultButtonTitle, "OK");
  controller->toggleAutomaticChecks();  // nothing to toggle
  EXPECT_TRUE(updater->calls.empty());

  shell_.select("de");
  controller->checkForUpdates();
  EXPECT_EQ(alerts_->last().alert.message, "Updates sind nicht konfiguriert");
  EXPECT_EQ(alerts_->last().alert.informativeText.find("Mac"), std::string::npos);
}

TEST_F(HelperUpdateControllerTest, NoTextOfTheUpdateAlertMentionsTheMacInAnyLanguage) {
  for (auto language : HelperLocalization::languages) {
    auto body = HelperLocalization::text("updatesUnavailableBody", language);
    EXPECT_EQ(body.find("Mac"), std::string::npos) << language;
    EXPECT_NE(body.find("Lumiquill"), std::string::npos) << language;
  }
}

TEST_F(HelperUpdateControllerTest, TheChinaMirrorIsOnlyChosenWhenReadyAndDecidesTheFeed) {
  shell_.defaults->setString(HelperUpdateController::sourceKey, "cn");
  auto notReady = make(configuredInfo(false), std::make_shared<testing::FakeUpdater>());
  EXPECT_FALSE(notReady->usesChina());
  EXPECT_EQ(notReady->globalItem()->state(), State::on);
  EXPECT_EQ(notReady->chinaItem()->state(), State::off);
  EXPECT_FALSE(notReady->chinaItem()->isEnabled());
  EXPECT_EQ(notReady->feedURLString(), "https://updates.lumiquill.app/updates/helper/stable/appcast.xml");
  // Chosen anyway (a stale menu): ignored.
  notReady->selectSource(*notReady->chinaItem());
  EXPECT_EQ(shell_.defaults->string(HelperUpdateController::sourceKey), "cn");

  auto updater = std::make_shared<testing::FakeUpdater>();
  auto ready = make(configuredInfo(true), updater);
  EXPECT_TRUE(ready->usesChina());
  EXPECT_EQ(ready->chinaItem()->title(), "China Mainland Mirror");
  EXPECT_EQ(ready->chinaItem()->state(), State::on);
  EXPECT_EQ(ready->globalItem()->state(), State::off);
  EXPECT_EQ(ready->feedURLString(), "https://updates.lumiquill.cn/updates/helper/stable/appcast.xml");

  // Choosing the source that is already stored changes nothing and keeps the update cycle.
  ready->selectSource(*ready->chinaItem());
  EXPECT_TRUE(updater->calls.empty());
  ready->selectSource(*ready->globalItem());
  EXPECT_EQ(shell_.defaults->string(HelperUpdateController::sourceKey), "global");
  EXPECT_EQ(updater->calls, std::vector<std::string>{"reset"});
  EXPECT_EQ(ready->globalItem()->state(), State::on);
  EXPECT_EQ(ready->chinaItem()->state(), State::off);

  // An item without a text value, or with another text, is ignored.
  auto stray = ui::MenuItem::make();
  stray->setRepresentedValue(std::string("moon"));
  ready->selectSource(*stray);
  stray->setRepresentedValue(7);
  ready->selectSource(*stray);
  EXPECT_EQ(shell_.defaults->string(HelperUpdateController::sourceKey), "global");
}

TEST_F(HelperUpdateControllerTest, DuringAnUpdateSessionTheSourceIsLockedAndSelectionsAreIgnored) {
  auto updater = std::make_shared<testing::FakeUpdater>();
  auto controller = make(configuredInfo(true), updater);
  updater->inSession = true;
  controller->sourceItem()->submenu()->menuWillOpen();  // the submenu re-reads its state as it opens
  EXPECT_FALSE(controller->sourceItem()->isEnabled());
  EXPECT_FALSE(controller->globalItem()->isEnabled());
  EXPECT_FALSE(controller->chinaItem()->isEnabled());
  EXPECT_TRUE(controller->checkItem()->isEnabled());
  controller->selectSource(*controller->chinaItem());
  EXPECT_FALSE(shell_.defaults->contains(HelperUpdateController::sourceKey));
  EXPECT_TRUE(updater->calls.empty());
}

TEST_F(HelperUpdateControllerTest, AConfiguredBuildDrivesTheUpdater) {
  auto updater = std::make_shared<testing::FakeUpdater>();
  auto controller = make(configuredInfo(), updater);
  ASSERT_TRUE(controller->hasUpdater());
  EXPECT_EQ(updater->delegate.lock().get(), static_cast<UpdaterDelegate*>(controller.get()));
  EXPECT_TRUE(controller->automaticItem()->isEnabled());
  EXPECT_EQ(controller->automaticItem()->state(), State::off);
  EXPECT_TRUE(controller->automaticItem()->performAction());
  EXPECT_EQ(controller->automaticItem()->state(), State::on);
  EXPECT_TRUE(controller->checkItem()->performAction());
  EXPECT_EQ(updater->calls, (std::vector<std::string>{"automatic=on", "check"}));
  EXPECT_TRUE(alerts_->presented().empty());

  int prepared = 0, aborted = 0;
  controller->updaterWillInstallUpdate();  // no callbacks yet: nothing
  controller->setPrepareForInstallation([&] { ++prepared; });
  controller->setInstallationAborted([&] { ++aborted; });
  controller->updaterWillInstallUpdate();
  controller->updaterDidAbort("signature");
  EXPECT_EQ(prepared, 1);
  EXPECT_EQ(aborted, 1);
}

TEST_F(HelperUpdateControllerTest, AnUpdaterThatCannotStartIsLoggedAndUpdatesStayOff) {
  ScopedLogCapture log;
  auto controller = make(configuredInfo(), nullptr);
  EXPECT_FALSE(controller->hasUpdater());
  EXPECT_TRUE(log.sink().contains("updater_start_failed"));
  EXPECT_FALSE(controller->automaticItem()->isEnabled());
  controller->checkForUpdates();
  EXPECT_EQ(alerts_->last().alert.message, "Updates Are Not Configured");
}

TEST_F(HelperUpdateControllerTest, TheStatusRecordBuilderReadsAsTheUpdateControllers) {
  auto record = HelperUpdateController::helperInformation(*shell_.defaults, Bundle::main(), "app.lumiquill.helper");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->product, "app.lumiquill.helper");
}

}  // namespace
}  // namespace lq
