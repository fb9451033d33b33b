// The QR pairing window on the offscreen platform: its build (fixed 420 × 520, titled and
// closable only, the texts, the 300 × 300 code), a code that decodes back to its text with a
// white quiet zone and only black and white pixels, the window-modal security-code sheet whose
// Allow waits to be enabled, and the Cancel button and the close box as the actions.

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/qt/QtApplication.h"
#include "platform/qt/QtUserInterface.h"
#include "platform/qt/testing/QtUiDriver.h"
#include "support/TempDir.h"

namespace lq::qt {
namespace {

using namespace std::chrono_literals;
namespace driver = testing;

const std::string kURL =
    "lumiquill://pair?v=1&w=ERERERERERERERERERERER&e=1900000000&m=u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7s"
    "&n=IiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiI";

std::optional<std::string> zbarDecode(const std::filesystem::path& png) {
  std::string command = "zbarimg --quiet --raw " + png.string() + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (::pclose(pipe) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

class QtPairingWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QtApplication::ensure();
    view_ = makePairingWindowView();
    view_->setActions({[this] { ++cancels_; }, [this] { ++closes_; }});
    view_->setWindowTitle("Pair Lumiquill Device");
    view_->setTitleText("Scan with Lumiquill on your iPhone");
    view_->setWarningText("After scanning, compare the security code shown on both devices.");
    view_->setCancelTitle("Cancel Pairing");
    view_->setCountdownText("Expires in 120 seconds");
  }
  void TearDown() override {
    driver::closeAllDialogs();
    view_.reset();
    driver::processEventsFor(10ms);
  }

  std::shared_ptr<ui::PairingWindowView> view_;
  int cancels_ = 0;
  int closes_ = 0;
};

TEST_F(QtPairingWindowTest, TheWindowIsBuiltAsDescribed) {
  view_->setQRSymbol(qr::encode(kURL, qr::ErrorCorrection::medium));
  view_->show();
  auto shown = driver::pairingWindow();
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->visible);
  EXPECT_EQ(shown->title, "Pair Lumiquill Device");
  EXPECT_EQ(shown->heading, "Scan with Lumiquill on your iPhone");
  EXPECT_EQ(shown->countdown, "Expires in 120 seconds");
  EXPECT_EQ(shown->warning, "After scanning, compare the security code shown on both devices.");
  EXPECT_EQ(shown->cancelTitle, "Cancel Pairing");
  EXPECT_EQ(shown->width, 420);
  EXPECT_EQ(shown->height, 520);
  EXPECT_TRUE(shown->fixedSize);
  EXPECT_TRUE(shown->closable);
  EXPECT_FALSE(shown->minimizable);
  EXPECT_FALSE(shown->maximizable);
  EXPECT_DOUBLE_EQ(shown->headingPointSize, 18);
  EXPECT_TRUE(shown->headingSemibold);
  EXPECT_TRUE(shown->headingWraps);
  EXPECT_TRUE(shown->warningWraps);
  EXPECT_EQ(shown->qrWidth, 300);
  EXPECT_EQ(shown->qrHeight, 300);
  EXPECT_TRUE(shown->qrShown);
  auto window = std::dynamic_pointer_cast<ui::Window>(view_);
  ASSERT_TRUE(window) << "sheets attach to it";
  EXPECT_TRUE(window->isVisible());

  view_->setCountdownText("Expires in 7 seconds");
  EXPECT_EQ(driver::pairingWindow()->countdown, "Expires in 7 seconds");
  view_->setQRSymbol(std::nullopt);
  EXPECT_FALSE(driver::pairingWindow()->qrShown) << "no symbol leaves the view empty";
}

TEST_F(QtPairingWindowTest, TheCodeDecodesAndIsDrawnCrispWithAWhiteQuietZone) {
  auto symbol = qr::encode(kURL, qr::ErrorCorrection::medium);
  ASSERT_TRUE(symbol);
  view_->setQRSymbol(symbol);
  view_->show();
  lq::testing::TempDir dir;
  ASSERT_TRUE(driver::saveShownQRCode(dir / "qr.png"));
  auto image = driver::shownQRCode();
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, 300);
  ASSERT_EQ(image->height, 300);
  const int modules = symbol->size() + 8;
  const int quiet = 4 * 300 / modules;  // pixels of the four light modules at the edge
  bool onlyBlackAndWhite = true;
  bool quietZoneWhite = true;
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 300; ++x) {
      const std::uint32_t pixel = image->at(x, y);
      const bool white = pixel == 0xFFFFFFu;
      if (!white && pixel != 0) onlyBlackAndWhite = false;
      const bool edge = x < quiet || y < quiet || x >= 300 - quiet || y >= 300 - quiet;
      if (edge && !white) quietZoneWhite = false;
    }
  }
  EXPECT_TRUE(onlyBlackAndWhite) << "no smoothing";
  EXPECT_TRUE(quietZoneWhite);
  if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs zbarimg (zbar-tools)";
  EXPECT_EQ(zbarDecode(dir / "qr.png"), kURL);
}

TEST_F(QtPairingWindowTest, TheSheetIsWindowModalAndAllowWaitsUntilEnabled) {
  view_->show();
  std::vector<bool> ended;
  view_->beginSheet({"Compare Security Code", "Lumiquill must show exactly:\n\n12345-67890", "Allow", "Reject"},
                    [&](bool allowed) { ended.push_back(allowed); });
  auto alerts = driver::openAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_TRUE(alerts[0].windowModal);
  EXPECT_EQ(alerts[0].parentIdentifier, kPairingWindowIdentifier);
  EXPECT_EQ(alerts[0].message, "Compare Security Code");
  EXPECT_EQ(alerts[0].informativeText, "Lumiquill must show exactly:\n\n12345-67890");
  EXPECT_EQ(alerts[0].buttons, (std::vector<std::string>{"Allow", "Reject"}));
  EXPECT_EQ(alerts[0].buttonsEnabled, (std::vector<bool>{false, true}));
  EXPECT_FALSE(driver::pressAlertButton(0)) << "Allow is disabled";

  view_->enableSheetAllow();
  EXPECT_EQ(driver::openAlerts()[0].buttonsEnabled, (std::vector<bool>{true, true}));
  EXPECT_TRUE(driver::pressAlertButton(0));
  ASSERT_TRUE(driver::processEventsUntil([&] { return !ended.empty(); }));
  driver::processEventsFor(20ms);
  EXPECT_EQ(ended, std::vector<bool>{true});

  // Reject, and a sheet ended by its owner.
  view_->beginSheet({"Compare", "code", "Allow", "Reject"}, [&](bool allowed) { ended.push_back(allowed); });
  EXPECT_TRUE(driver::pressAlertButton(1));
  view_->beginSheet({"Compare", "code", "Allow", "Reject"}, [&](bool allowed) { ended.push_back(allowed); });
  view_->endSheet();
  ASSERT_TRUE(driver::processEventsUntil([&] { return ended.size() == 3; }));
  EXPECT_EQ(ended, (std::vector<bool>{true, false, false}));
  EXPECT_TRUE(driver::openAlerts().empty());
}

TEST_F(QtPairingWindowTest, CancelAndTheCloseBoxAreReportedAndCloseHidesTheWindow) {
  view_->show();
  EXPECT_TRUE(driver::pressPairingWindowCancel());
  EXPECT_EQ(cancels_, 1);
  EXPECT_EQ(closes_, 0) << "the button itself closes nothing";
  EXPECT_TRUE(driver::closePairingWindow());
  EXPECT_EQ(closes_, 1);
  EXPECT_FALSE(driver::pairingWindow()->visible);
  view_->show();
  view_->close();
  EXPECT_EQ(closes_, 2) << "closing by the owner is reported too";
  EXPECT_FALSE(driver::pairingWindow()->visible);
  view_.reset();
  driver::processEventsFor(10ms);
  EXPECT_FALSE(driver::pairingWindow()) << "letting go of the view removes the window";
}

// Escape and Ctrl+W close the window as its close box does (reported, so the pairing window
// ends); while the security-code sheet is up, Escape answers the sheet (Reject), not the window.
TEST_F(QtPairingWindowTest, EscapeAndCtrlWCloseTheWindowUnlessTheSheetIsUp) {
  for (const char* keys : {"Esc", "Ctrl+W"}) {
    SCOPED_TRACE(keys);
    view_->show();
    const int before = closes_;
    ASSERT_TRUE(driver::pressKeysInPairingWindow(keys));
    EXPECT_TRUE(driver::processEventsUntil([&] { return closes_ == before + 1; }));
    EXPECT_FALSE(driver::pairingWindow()->visible);
  }
  view_->show();
  std::vector<bool> ended;
  view_->beginSheet({"Compare", "code", "Allow", "Reject"}, [&](bool allowed) { ended.push_back(allowed); });
  EXPECT_TRUE(driver::pressKeysInAlert("Esc"));
  ASSERT_TRUE(driver::processEventsUntil([&] { return !ended.empty(); }));
  EXPECT_EQ(ended, std::vector<bool>{false});
  EXPECT_TRUE(driver::pairingWindow()->visible);
  EXPECT_EQ(closes_, 2);
}

}  // namespace
}  // namespace lq::qt
