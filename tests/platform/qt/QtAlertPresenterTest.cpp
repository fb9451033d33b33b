// Alerts on real message boxes, answered the way a user would (from timers, so modal ones
// return).

#include <gtest/gtest.h>

#include "platform/qt/QtApplication.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/qt/QtUserInterface.h"
#include "platform/qt/testing/QtUiDriver.h"

namespace lq::qt {
namespace {

using namespace std::chrono_literals;
namespace driver = testing;

class QtAlertPresenterTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_FALSE(watchdog_->fired()) << "an alert was left unanswered";
    driver::closeAllDialogs();
  }

  QtApplication& application_ = QtApplication::ensure();
  std::shared_ptr<ui::AlertPresenter> presenter_ = makeAlertPresenter();
  std::unique_ptr<driver::DialogWatchdog> watchdog_ = std::make_unique<driver::DialogWatchdog>(10s);
};

TEST_F(QtAlertPresenterTest, ModalAlertShowsItsTextsAndButtonsInOrderAndAnswersTheChosenOne) {
  ui::Alert alert;
  alert.style = ui::AlertStyle::critical;
  alert.message = "Another <b>Helper</b> Is Running";
  alert.informativeText = "Quit <i>it</i> first & retry.";
  alert.buttons = {{"Allow"}, {"Reject"}, {"Later"}};
  auto reply = driver::answerNextAlert(1);
  auto response = presenter_->runModal(alert);
  ASSERT_TRUE(reply->answered);
  EXPECT_TRUE(response.chose(1));
  const auto& shown = reply->alert;
  EXPECT_EQ(shown.message, "Another <b>Helper</b> Is Running");
  EXPECT_EQ(shown.informativeText, "Quit <i>it</i> first & retry.");
  EXPECT_TRUE(shown.plainText);
  EXPECT_EQ(shown.style, "critical");
  EXPECT_EQ(shown.buttons, (std::vector<std::string>{"Allow", "Reject", "Later"}));
  EXPECT_EQ(shown.defaultButton, "Allow");
  EXPECT_FALSE(shown.escapeButton);  // nobody chose what Escape means
  EXPECT_FALSE(shown.hasTextField);
  EXPECT_EQ(shown.windowRole, "") << "no identifier, no role";
}

// Automation finds an alert from outside by its identifier, whatever the language of its texts:
// on X11 it is the window's role.
TEST_F(QtAlertPresenterTest, AnAlertsIdentifierIsItsWindowsRole) {
  ui::Alert alert;
  alert.message = "Switch input device?";
  alert.buttons = {{"Switch Device"}, {"Keep Current"}};
  alert.identifier = "lq.alert.test";
  auto reply = driver::answerNextAlert(1);
  EXPECT_TRUE(presenter_->runModal(alert).chose(1));
  ASSERT_TRUE(reply->answered);
  EXPECT_EQ(reply->alert.windowRole, "lq.alert.test");

  bool completed = false;
  auto sheet = presenter_->beginSheet(alert, nullptr, [&](const ui::AlertResponse&) { completed = true; });
  auto open = driver::openAlerts();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].windowRole, "lq.alert.test");
  auto main = QtMainQueue::make();
  main->async([] { driver::pressAlertButton(0); });
  EXPECT_TRUE(driver::processEventsUntil([&] { return completed && driver::existingAlertBoxCount() == 0; }));
}

TEST_F(QtAlertPresenterTest, WithoutButtonsOneDefaultButtonWhichEscapeAlsoPresses) {
  auto alert = ui::Alert::informational("Updates Are Not Configured", "No feed.");
  alert.defaultButtonTitle = "OK";
  bool escaped = false;
  auto main = QtMainQueue::make();
  main->asyncAfter(20ms, [&] { escaped = driver::pressEscapeInAlert(); });
  auto response = presenter_->runModal(alert);
  EXPECT_TRUE(escaped);
  EXPECT_TRUE(response.chose(0));
}

TEST_F(QtAlertPresenterTest, EscapeOnlyAnswersWhenTheAlertNamesACancelButton) {
  ui::Alert alert;
  alert.message = "Pick";
  alert.buttons = {{"Allow"}, {"Reject"}};
  auto main = QtMainQueue::make();
  main->asyncAfter(10ms, [] { driver::pressEscapeInAlert(); });
  main->asyncAfter(40ms, [] { driver::pressAlertButton(0); });
  EXPECT_TRUE(presenter_->runModal(alert).chose(0));  // Escape changed nothing

  alert.cancelButton = 1;
  main->asyncAfter(10ms, [] { driver::pressEscapeInAlert(); });
  EXPECT_TRUE(presenter_->runModal(alert).chose(1));
}

TEST_F(QtAlertPresenterTest, TextFieldStartsSelectedAndAnswersWhatWasTyped) {
  ui::Alert alert;
  alert.message = "Rename Device";
  alert.buttons = {{"Rename"}, {"Cancel"}};
  alert.cancelButton = 1;
  alert.textField = ui::AlertTextField{"Old Name", "Device name", "New device name", ui::Size{300, 24}};
  alert.fixedSize = ui::Size{420, 200};
  auto reply = driver::answerNextAlert(0, std::string("New Name"));
  auto response = presenter_->runModal(alert);
  ASSERT_TRUE(reply->answered);
  EXPECT_TRUE(response.chose(0));
  EXPECT_EQ(response.text, "New Name");
  EXPECT_TRUE(reply->alert.hasTextField);
  EXPECT_EQ(reply->alert.fieldText, "Old Name");
  EXPECT_TRUE(reply->alert.fieldTextSelected);
  EXPECT_EQ(reply->alert.fieldPlaceholder, "Device name");
  EXPECT_EQ(reply->alert.fieldAccessibleName, "New device name");
  EXPECT_TRUE(reply->alert.fieldFocused);
  EXPECT_EQ(reply->alert.fieldWidth, 300);
  EXPECT_EQ(reply->alert.fieldHeight, 24);
  EXPECT_EQ(reply->alert.width, 420);
  EXPECT_EQ(reply->alert.height, 200);
}

TEST_F(QtAlertPresenterTest, AButtonThatStartsDisabledIsEnabledThroughTheHandle) {
  ui::Alert alert;
  alert.message = "Compare Security Code";
  alert.buttons = {{"Allow", false}, {"Reject"}};
  auto main = QtMainQueue::make();
  bool pressedWhileDisabled = true;
  std::vector<bool> enabledAtStart;
  auto response = presenter_->runModal(alert, [&](const std::shared_ptr<ui::AlertHandle>& handle) {
    enabledAtStart = driver::openAlerts().back().buttonsEnabled;
    pressedWhileDisabled = driver::pressAlertButton(0);
    main->asyncAfter(10ms, [handle] { handle->setButtonEnabled(0, true); });
    main->asyncAfter(30ms, [] { driver::pressAlertButton(0); });
  });
  EXPECT_EQ(enabledAtStart, (std::vector<bool>{false, true}));
  EXPECT_FALSE(pressedWhileDisabled);
  EXPECT_TRUE(response.chose(0));
}

// The keyboard starts on the default button, or on the first enabled button while that one is
// disabled; enabling the default button before the window is active does not move it there, so
// that a stray Return never answers with a button that was not offered when the alert opened
// (the security-code alert's Allow). A modal alert and a sheet alike.
TEST_F(QtAlertPresenterTest, TheKeyboardStartsWhereTheAlertOpenedItWhenTheDefaultButtonIsEnabledAtOnce) {
  ui::Alert alert;
  alert.message = "Compare Security Code";
  alert.buttons = {{"Allow", false}, {"Reject"}};
  alert.cancelButton = 1;
  struct Case {
    const char* name;
    bool modal;
    bool enabledAtOnce;
    const char* focused;
  };
  for (const Case& c : {Case{"sheet, enabled before the window is active", false, true, "Reject"},
                        Case{"sheet, enabled from the start", false, false, "Allow"},
                        Case{"modal, enabled before the window is active", true, true, "Reject"},
                        Case{"modal, enabled from the start", true, false, "Allow"}}) {
    SCOPED_TRACE(c.name);
    alert.buttons.front().enabled = !c.enabledAtOnce;
    auto main = QtMainQueue::make();
    // Once the alert's window is the active one: where the keyboard is, then Escape.
    std::optional<driver::ShownAlert> seen;
    auto lookThenEscape = [&] {
      EXPECT_TRUE(driver::processEventsUntil([] {
        auto open = driver::openAlerts();
        return open.size() == 1 && open[0].active;
      }));
      auto open = driver::openAlerts();
      if (open.size() == 1) seen = open[0];
      main->async([] { driver::pressEscapeInAlert(); });
    };
    if (c.modal) {
      auto response = presenter_->runModal(alert, [&](const std::shared_ptr<ui::AlertHandle>& handle) {
        if (c.enabledAtOnce) handle->setButtonEnabled(0, true);
        main->async(lookThenEscape);
      });
      EXPECT_TRUE(response.chose(1));
    } else {
      bool completed = false;
      auto sheet = presenter_->beginSheet(alert, nullptr, [&](const ui::AlertResponse&) { completed = true; });
      if (c.enabledAtOnce) sheet->setButtonEnabled(0, true);
      lookThenEscape();
      EXPECT_TRUE(driver::processEventsUntil([&] { return completed; }));
    }
    EXPECT_TRUE(driver::processEventsUntil([] { return driver::existingAlertBoxCount() == 0; }));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->buttonsEnabled, (std::vector<bool>{true, true}));
    EXPECT_EQ(seen->focusedButton, c.focused);
  }
}

// A closed alert's box is deleted by the event loop, modal or sheet, and nothing of it is used
// after: the deletion runs through the box's own event handling, which for a box of fixed size
// also puts its size back.
TEST_F(QtAlertPresenterTest, ClosedAlertsAreDeletedByTheEventLoop) {
  ui::Alert alert;
  alert.message = "Compare Security Code";
  alert.fixedSize = ui::Size{420, 200};
  auto reply = driver::answerNextAlert(0);
  EXPECT_TRUE(presenter_->runModal(alert).chose(0));
  int completions = 0;
  auto sheet = presenter_->beginSheet(alert, nullptr, [&](const ui::AlertResponse&) { ++completions; });
  // Answered from within the event loop, as a user's click is.
  auto main = QtMainQueue::make();
  main->async([] { driver::pressAlertButton(0); });
  EXPECT_TRUE(driver::processEventsUntil([&] { return completions == 1 && driver::existingAlertBoxCount() == 0; }))
      << driver::existingAlertBoxCount() << " alert boxes left";
}

TEST_F(QtAlertPresenterTest, SheetOnAWindowCompletesOnceOnTheMainQueue) {
  auto windows = makeWindowPresenter();
  ui::TextWindowOptions options;
  options.identifier = "sheet.parent";
  options.title = "Parent";
  auto window = windows->makeTextWindow(options);
  window->show();

  int completions = 0;
  ui::AlertResponse seen;
  auto handle =
      presenter_->beginSheet(ui::Alert::informational("Copied"), window.get(), [&](const ui::AlertResponse& r) {
        ++completions;
        seen = r;
      });
  auto alerts = driver::openAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_TRUE(alerts[0].windowModal);
  EXPECT_EQ(alerts[0].parentIdentifier, "sheet.parent");
  EXPECT_TRUE(handle->isOpen());
  EXPECT_TRUE(driver::pressAlertButton(0));
  EXPECT_EQ(completions, 0);  // not inside the button's signal
  EXPECT_TRUE(driver::processEventsUntil([&] { return completions == 1; }));
  EXPECT_TRUE(seen.chose(0));
  EXPECT_FALSE(handle->isOpen());
  handle->dismiss();  // closed already: nothing more
  driver::processEventsFor(10ms);
  EXPECT_EQ(completions, 1);

  // Dismissed by code: the completion has no button.
  auto second = presenter_->beginSheet(ui::Alert::informational("Other"), nullptr, [&](const ui::AlertResponse& r) {
    ++completions;
    seen = r;
  });
  second->dismiss();
  EXPECT_TRUE(driver::processEventsUntil([&] { return completions == 2; }));
  EXPECT_FALSE(seen.button);
}

}  // namespace
}  // namespace lq::qt
