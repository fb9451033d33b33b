// The helper as a user meets it, on a private Xvfb with a tray host (trayer): its icon sits in
// the tray, a click opens the menu, the keyboard walks About → Help & Diagnostics → Diagnostic
// Report…, which opens the report window (in English and in German), and the last item quits
// with exit status 0. Screenshots of the menus and the window are kept in the build tree
// (artifacts/screenshots) for people to look at.

#include "app/HelperExecutableFixture.h"
#include "localization/HelperLocalization.h"
#include "platform/UserDefaults.h"

namespace lq {
namespace {

using namespace std::chrono_literals;
using testing::ChildProgram;
using testing::waitFor;

class HelperExecutableX11Test : public testing::HelperExecutableFixture {
 protected:
  void walkToTheReportAndQuit(const std::string& language, const std::string& windowTitle) {
    if (language != "en") {
      auto defaults = UserDefaults::openFile(*home_ / "config" / "app.lumiquill.helper" / "defaults.json");
      defaults->setString(HelperLocalization::selectionKey, language);
    }
    auto helper = startHelper();
    ASSERT_TRUE(helper->started());
    std::string icon;
    ASSERT_TRUE(waitFor([&] { return !(icon = trayIcon()).empty(); }, 15s)) << "no tray icon of the helper";

    ASSERT_TRUE(openMenu(icon)) << "the menu did not open";
    screenshot("menu-" + language + ".png");
    // From the bottom: Quit, Restart, then About.
    press("Up");
    press("Up");
    press("Up");
    press("Right");  // About's submenu opens on "Check for Updates…"
    press("Down");   // "Update Source" (the automatic checks are disabled without an updater)
    press("Down");   // "Help & Diagnostics"
    press("Right");  // its submenu opens on "Open Support Website"
    press("Down");   // "Diagnostic Report…"
    screenshot("menu-about-" + language + ".png");
    press("Return");
    ASSERT_TRUE(waitFor([&] { return !xdotool("search --onlyvisible --name '^" + windowTitle + "$'").empty(); }, 10s))
        << "no window titled " << windowTitle;
    std::this_thread::sleep_for(300ms);
    screenshot("report-" + language + ".png");

    ASSERT_TRUE(openMenu(icon));
    press("Up");  // the last item: Quit
    press("Return");
    EXPECT_EQ(helper->waitForExit(10s), 0);
  }
};

TEST_F(HelperExecutableX11Test, InEnglishTheMenuOpensTheDiagnosticReportAndQuits) {
  walkToTheReportAndQuit("en", "Diagnostic Report");
}

TEST_F(HelperExecutableX11Test, InGermanTheMenuOpensTheDiagnosticReportAndQuits) {
  walkToTheReportAndQuit("de", "Diagnosebericht");
}

}  // namespace
}  // namespace lq
