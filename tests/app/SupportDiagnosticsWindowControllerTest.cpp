// The support window on real (offscreen) widgets: the text it shows, copy with its sheet,
// save through the file dialog (and a save that cannot be written), the language, reopening.

#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "app/SupportDiagnosticsWindowController.h"
#include "localization/HelperLocalization.h"
#include "platform/AtomicFile.h"
#include "platform/qt/QtApplication.h"
#include "platform/qt/QtUserInterface.h"
#include "platform/qt/testing/QtUiDriver.h"
#include "platform/testing/VirtualTime.h"
#include "platform/ui/testing/FakeUserInterface.h"
#include "support/TempDir.h"

namespace lq {
namespace {

using namespace std::chrono_literals;
namespace driver = qt::testing;
using Key = SupportDiagnosticText::Key;

constexpr std::size_t kRefresh = 0, kCopy = 1, kSave = 2;
const std::string kWindow(SupportDiagnosticsWindowController::windowIdentifier);

class SupportDiagnosticsWindowControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qt::QtApplication::ensure();
    SupportDiagnosticsWindowController::Environment environment;
    environment.windows = qt::makeWindowPresenter();
    environment.alerts = qt::makeAlertPresenter();
    environment.savePanel = qt::makeSavePanel();
    environment.clipboard = qt::makeClipboard();
    environment.urlOpener = opener_;
    environment.bundle = &bundle_;
    environment.clock = &clock_;
    controller_ = SupportDiagnosticsWindowController::make(environment);
    controller_->setPrepareSnapshot([this] { ++prepared_; });
    watchdog_ = std::make_unique<driver::DialogWatchdog>(10s);
    item_ = controller_->menuItem();
    shell_.diagnostics().addEvent("started", clock_.now());
  }
  void TearDown() override {
    EXPECT_FALSE(watchdog_->fired()) << "a dialog was left unanswered";
    driver::closeAllDialogs();
    controller_->window()->close();
  }

  std::string shownText() { return driver::textWindow(kWindow)->text; }
  std::vector<std::string> buttons() { return driver::textWindow(kWindow)->buttons; }

  testing::ShellScope shell_;
  testing::VirtualClock clock_;
  Bundle bundle_{"app.lumiquill.helper",
                 {{"CFBundleShortVersionString", std::string("1.2.0")}, {"CFBundleVersion", std::string("42")}}};
  std::shared_ptr<ui::testing::FakeUrlOpener> opener_ = std::make_shared<ui::testing::FakeUrlOpener>();
  std::shared_ptr<SupportDiagnosticsWindowController> controller_;
  std::shared_ptr<ui::MenuItem> item_;
  int prepared_ = 0;
  std::unique_ptr<driver::DialogWatchdog> watchdog_;
};

TEST_F(SupportDiagnosticsWindowControllerTest, SubmenuOpensTheReportAfterTheGuidanceAndTheWebsite) {
  EXPECT_EQ(item_->title(), "Help & Diagnostics");
  EXPECT_EQ(item_->submenu()->title(), "Help & Diagnostics");
  ASSERT_EQ(item_->submenu()->size(), 2u);
  EXPECT_EQ(item_->submenu()->itemAt(0)->title(), "Open Support Website");
  EXPECT_EQ(item_->submenu()->itemAt(1)->title(), "Diagnostic Report…");

  EXPECT_TRUE(item_->submenu()->itemAt(0)->performAction());
  EXPECT_EQ(opener_->opened, std::vector<std::string>{std::string(SupportDiagnosticLinks::website())});

  EXPECT_FALSE(driver::textWindow(kWindow)->visible);
  EXPECT_TRUE(item_->submenu()->itemAt(1)->performAction());
  auto shown = driver::textWindow(kWindow);
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->visible);
  EXPECT_EQ(shown->title, "Diagnostic Report");
  EXPECT_EQ(shown->buttons, (std::vector<std::string>{"Refresh", "Copy", "Save…"}));
  EXPECT_EQ(shown->width, 720);
  EXPECT_EQ(shown->height, 560);
  EXPECT_EQ(shown->minimumWidth, 420);
  EXPECT_EQ(shown->minimumHeight, 320);
  EXPECT_TRUE(shown->fixedPitchFont);
  EXPECT_DOUBLE_EQ(shown->pointSize, 12);
  const std::string expected = SupportDiagnosticText::text(Key::together) + "\n\n" +
                               SupportDiagnosticText::text(Key::notice) + "\n\n" +
                               shell_.diagnostics().report(bundle_, clock_.now());
  EXPECT_EQ(shown->text, expected);
  EXPECT_TRUE(shown->text.starts_with("After reproducing a connection"));
  EXPECT_NE(shown->text.find("event=started"), std::string::npos);
  EXPECT_EQ(prepared_, 1);

  // Refresh rebuilds it (after the prepare callback), showing what was recorded since.
  shell_.diagnostics().addEvent("stopped", clock_.now());
  EXPECT_TRUE(driver::pressWindowButton(kWindow, kRefresh));
  EXPECT_EQ(prepared_, 2);
  EXPECT_NE(shownText().find("event=stopped"), std::string::npos);
}

// With no browser to open it, the address is shown selected in a field the user can copy from,
// and the first button copies it; in the chosen language.
TEST_F(SupportDiagnosticsWindowControllerTest, AWebsiteNoBrowserOpensIsShownForCopying) {
  const std::string address(SupportDiagnosticLinks::website());
  opener_->answer = false;
  struct Case {
    const char* language;
    const char* message;
    std::vector<std::string> buttons;
  };
  const Case cases[] = {
      {"en", "Could Not Open the Support Website", {"Copy", "OK"}},
      {"de", "Die Support-Website konnte nicht geöffnet werden", {"Kopieren", "OK"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    shell_.select(c.language);
    qt::makeClipboard()->setText("something else");
    auto reply = driver::answerNextAlert(0);
    controller_->openWebsite();
    ASSERT_TRUE(reply->answered);
    EXPECT_EQ(reply->alert.message, c.message);
    EXPECT_EQ(reply->alert.informativeText, HelperLocalization::text("websiteOpenFailedBody", c.language));
    EXPECT_EQ(reply->alert.style, "warning");
    EXPECT_TRUE(reply->alert.hasTextField);
    EXPECT_EQ(reply->alert.fieldText, address);
    EXPECT_TRUE(reply->alert.fieldTextSelected);
    EXPECT_EQ(reply->alert.buttons, c.buttons);
    EXPECT_EQ(reply->alert.escapeButton, c.buttons[1]);
    EXPECT_EQ(qt::makeClipboard()->text(), address);
  }
  // OK leaves the clipboard alone; an opener that takes the address shows nothing.
  qt::makeClipboard()->setText("kept");
  auto reply = driver::answerNextAlert(1);
  controller_->openWebsite();
  ASSERT_TRUE(reply->answered);
  EXPECT_EQ(qt::makeClipboard()->text(), "kept");
  opener_->answer = true;
  controller_->openWebsite();
  EXPECT_TRUE(driver::openAlerts().empty());
  EXPECT_EQ(opener_->opened.size(), 4u);
}

TEST_F(SupportDiagnosticsWindowControllerTest, CopyPutsTheWholeTextOnTheClipboardAndSaysSoOnTheWindow) {
  const struct {
    const char* language;
    const char* message;
    const char* button;
  } rows[] = {{"en", "Copied", "OK"}, {"es", "Copiado", "Aceptar"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.language);
    shell_.select(row.language);
    controller_->openReport();
    ASSERT_TRUE(driver::pressWindowButton(kWindow, kCopy));
    EXPECT_EQ(qt::makeClipboard()->text(), shownText());
    auto alerts = driver::openAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, row.message);
    EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{row.button});
    EXPECT_TRUE(alerts[0].windowModal);
    EXPECT_EQ(alerts[0].parentIdentifier, kWindow);
    EXPECT_TRUE(driver::pressAlertButton(0));
    EXPECT_TRUE(driver::processEventsUntil([] { return driver::openAlerts().empty(); }));
  }
}

TEST_F(SupportDiagnosticsWindowControllerTest, SaveWritesTheShownTextThroughTheDialogAsUtf8) {
  testing::TempDir dir;
  shell_.select("ja");  // a text beyond ASCII
  controller_->refreshLocalization();
  controller_->openReport();
  const std::string text = shownText();
  ASSERT_TRUE(driver::pressWindowButton(kWindow, kSave));
  auto dialog = driver::openFileDialog();
  ASSERT_TRUE(dialog);
  EXPECT_FALSE(dialog->nativeDialog);
  EXPECT_EQ(dialog->selectedName, "Lumiquill-Helper-Diagnostics.txt");
  EXPECT_EQ(dialog->parentIdentifier, kWindow);
  auto file = dir.path() / "Lumiquill-Helper-Diagnostics.txt";
  ASSERT_TRUE(driver::answerFileDialog(file));
  ASSERT_TRUE(driver::processEventsUntil([&] { return std::filesystem::exists(file); }));
  auto written = readWholeFile(file);
  ASSERT_TRUE(written);
  EXPECT_EQ(asText(*written), text);
  EXPECT_TRUE(text.starts_with("接続、ペアリング"));
  EXPECT_TRUE(driver::openAlerts().empty());

  // Cancelling writes nothing and shows nothing.
  ASSERT_TRUE(driver::pressWindowButton(kWindow, kSave));
  ASSERT_TRUE(driver::answerFileDialog(std::nullopt));
  driver::processEventsFor(20ms);
  EXPECT_TRUE(driver::openAlerts().empty());
}

TEST_F(SupportDiagnosticsWindowControllerTest, ASaveThatCannotBeWrittenShowsASheetAndKeepsTheText) {
  // In the user's language: the file's name, then why it failed in words, not the C library's.
  const struct {
    const char* language;
    const char* message;
    const char* reason;
    const char* button;
  } rows[] = {
      {"en", "“report.txt” could not be saved.", "The chosen folder no longer exists.", "OK"},
      {"de", "„report.txt“ konnte nicht gespeichert werden.", "Der gewählte Ordner existiert nicht mehr.", "OK"},
      {"ru", "Не удалось сохранить «report.txt».", "Выбранная папка больше не существует.", "ОК"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.language);
    shell_.select(row.language);
    testing::TempDir dir;
    controller_->openReport();
    const std::string text = shownText();
    auto folder = dir.path() / "folder";
    std::filesystem::create_directory(folder);
    ASSERT_TRUE(driver::pressWindowButton(kWindow, kSave));
    ASSERT_TRUE(driver::answerFileDialog(folder / "report.txt"));
    // Before the answer arrives, a file takes the folder's place: even root cannot write there.
    std::filesystem::remove(folder);
    {
      std::FILE* f = std::fopen(folder.c_str(), "w");
      std::fclose(f);
    }
    ASSERT_TRUE(driver::processEventsUntil([] { return !driver::openAlerts().empty(); }));
    auto alert = driver::openAlerts().front();
    EXPECT_EQ(alert.message, row.message);
    EXPECT_EQ(alert.informativeText, row.reason);
    EXPECT_EQ(alert.buttons, std::vector<std::string>{row.button});
    EXPECT_EQ(alert.style, "warning");
    EXPECT_TRUE(alert.windowModal);
    EXPECT_EQ(alert.parentIdentifier, kWindow);
    EXPECT_EQ(shownText(), text);
    EXPECT_TRUE(driver::textWindow(kWindow)->visible);
    EXPECT_TRUE(driver::pressAlertButton(0));
    EXPECT_TRUE(driver::processEventsUntil([] { return driver::openAlerts().empty(); }));
  }
}

TEST_F(SupportDiagnosticsWindowControllerTest, LanguageChangeRetitlesAlwaysAndRebuildsTheTextOnlyWhenVisible) {
  controller_->openReport();
  const std::string english = shownText();
  controller_->window()->close();

  shell_.select("de");
  controller_->refreshLocalization();
  EXPECT_EQ(item_->title(), "Hilfe & Diagnose");
  EXPECT_EQ(item_->submenu()->itemAt(0)->title(), "Support-Website öffnen");
  EXPECT_EQ(item_->submenu()->itemAt(1)->title(), "Diagnosebericht…");
  EXPECT_EQ(driver::textWindow(kWindow)->title, "Diagnosebericht");
  EXPECT_EQ(buttons(), (std::vector<std::string>{"Aktualisieren", "Kopieren", "Speichern…"}));
  EXPECT_EQ(shownText(), english);  // hidden: not rebuilt
  EXPECT_EQ(prepared_, 1);

  controller_->openReport();
  EXPECT_NE(shownText(), english);
  EXPECT_TRUE(shownText().starts_with(SupportDiagnosticText::text(Key::together, "de")));

  // Visible: rebuilt at once.
  shell_.select("ja");
  controller_->refreshLocalization();
  EXPECT_TRUE(shownText().starts_with(SupportDiagnosticText::text(Key::together, "ja")));
  EXPECT_EQ(buttons(), (std::vector<std::string>{"更新", "コピー", "保存…"}));
  EXPECT_EQ(driver::textWindow(kWindow)->title, "診断レポート");
}

TEST_F(SupportDiagnosticsWindowControllerTest, ClosingAndReopeningKeepsTheWindowAndRebuildsTheText) {
  controller_->openReport();
  auto* window = controller_->window().get();
  ASSERT_TRUE(driver::closeWindow(kWindow));
  EXPECT_FALSE(controller_->window()->isVisible());
  shell_.diagnostics().addEvent("stopped", clock_.now());
  controller_->openReport();
  EXPECT_EQ(controller_->window().get(), window);
  EXPECT_TRUE(driver::textWindow(kWindow)->visible);
  EXPECT_NE(shownText().find("event=stopped"), std::string::npos);
  EXPECT_EQ(prepared_, 2);
}

}  // namespace
}  // namespace lq
