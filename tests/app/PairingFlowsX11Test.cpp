// QR pairing end to end on a private Xvfb, with the real Qt window on xcb: pair-new-device shows
// the window; a screenshot of the screen decodes (zbarimg) to the pairing URL; lq-test-app pairs
// with it through the runtime's pairing-window listener on loopback; the sheet shows the App's
// code with Allow disabled until the App reports its code; a real click (xdotool) on Allow ends
// the ceremony with the App trusted, after which its input moves the real pointer. An App that
// stops after the record was prepared leaves a tombstone when the user cancels or the window
// expires, and five rejected attempts close the window.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "PairingFlowsLab.h"
#include "platform/MainQueue.h"
#include "platform/events/X11EventSystem.h"
#include "platform/events/XvfbServer.h"
#include "platform/qt/QtApplication.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/qt/QtUserInterface.h"
#include "platform/qt/testing/QtUiDriver.h"
#include "support/ChildProgram.h"
#include "support/ObservedPoster.h"
#include "support/TempDir.h"
#include "support/TestApp.h"
#include "support/TestAppPairing.h"

extern char** environ;

namespace lq {
namespace {

using namespace std::chrono_literals;
namespace driver = qt::testing;
using testing::TestApp;
using testing::TestAppPairing;
using Message = PairingWireMessage;

bool haveTool(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class PairingFlowsX11Test : public ::testing::Test {
 protected:
  // One display and one Qt application (on xcb) for the process.
  static void SetUpTestSuite() {
    for (const char* tool : {"import", "zbarimg", "xdotool"})
      if (!haveTool(tool)) missing_ = tool;
    if (!missing_.empty()) return;
    server_ = testing::XvfbServer::start(1280, 800).release();
    if (!server_) return;
    ::setenv("DISPLAY", server_->displayName().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    qt::QtApplication::ensure();
    MainQueue::install(qt::QtMainQueue::make());
  }

  void SetUp() override {
    if (!missing_.empty()) GTEST_SKIP() << "needs " << missing_ << " (scripts/setup installs it)";
    LQ_REQUIRE_XVFB(server_);
    x11_ = events::X11EventSystem::open(server_->displayName());
    ASSERT_TRUE(x11_->hasPostEventAccess());
  }
  void TearDown() override {
    driver::closeAllDialogs();
    lab_.reset();
    driver::processEventsFor(50ms);
  }

  void build(double pairingWindowSeconds = 120.0, const Clock* clock = nullptr) {
    testing::PairingFlowsLab::Options options;
    options.alerts = qt::makeAlertPresenter();
    options.makeWindowView = [] { return qt::makePairingWindowView(); };
    options.sink = testing::makeEventSink(CGEventInputSink::linuxPlatform(x11_), commands_);
    options.pairingWindowSeconds = pairingWindowSeconds;
    options.clock = clock;
    lab_ = std::make_unique<testing::PairingFlowsLab>(MainQueue::shared(), options);
  }

  // Opens the window and waits until the screen shows it.
  void showWindow() {
    lab_->flows().pairWirelessDevice();
    ASSERT_TRUE(driver::processEventsUntil([] {
      auto window = driver::pairingWindow();
      return window && window->visible && window->qrShown;
    }));
    driver::processEventsFor(300ms);  // mapped and painted
  }

  static bool windowVisible() {
    auto window = driver::pairingWindow();
    return window && window->visible;
  }

  // "<command>" on the private display; its standard output.
  std::string run(const std::string& command) {
    std::string line = "DISPLAY=" + server_->displayName() + " " + command + " 2>/dev/null";
    std::string output;
    if (FILE* pipe = ::popen(line.c_str(), "r")) {
      char buffer[512];
      while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
      ::pclose(pipe);
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
  }

  // A click of the real pointer, as a person's, on button `index` of the open alert.
  void click(std::size_t index) {
    auto button = driver::alertButtonOnScreen(index);
    ASSERT_TRUE(button);
    // No --sync: it waits for a move forever when the pointer is there already.
    run("xdotool mousemove " + std::to_string(button->centerX()) + " " + std::to_string(button->centerY()) +
        " sleep 0.05 click 1");
  }

  std::vector<std::string> environment() const { return testing::inheritedEnvironment(); }

  std::optional<TrustRecordState> stateOf(const net::testing::TestCredential& credential) {
    return testing::trustStateOf(lab_->trustStore(), credential.certificateDER);
  }

  // An App on a thread of its own that runs the ceremony up to the prepared record and stops
  // there (it never activates).
  std::future<bool> appStoppingAfterPrepared(const net::testing::TestCredential& credential) {
    auto bootstrap = *lab_->flows().pairingPayload();
    auto address = lab_->pairing();
    return std::async(std::launch::async, [credential, bootstrap, address] {
      auto app = TestAppPairing::connect(address, credential, bootstrap);
      if (!app || !app->sendHello() || !app->receiveOnly<Message::ServerSASReady>()) return false;
      if (!app->send(Message::AppSASReady{}) || !app->send(Message::AppConfirmation{true})) return false;
      auto allowed = app->receiveOnly<Message::HelperConfirmation>(30s);
      if (!allowed || !allowed->allowed || !app->receiveOnly<Message::Prepared>()) return false;
      return app->waitForClose(60s);  // the helper ends it: cancel or expiry
    });
  }
  // Waits for the sheet with Allow enabled, then clicks it.
  void allowWhenEnabled() {
    ASSERT_TRUE(driver::processEventsUntil(
        [] {
          auto alerts = driver::openAlerts();
          return !alerts.empty() && alerts[0].buttonsEnabled[0];
        },
        10s));
    click(0);
  }

  static inline testing::XvfbServer* server_ = nullptr;
  static inline std::string missing_;
  std::shared_ptr<events::X11EventSystem> x11_;
  std::shared_ptr<SupportDiagnostics> commands_ = std::make_shared<SupportDiagnostics>();
  // The system's clock, moved on by the test; it outlives the lab.
  class ShiftedClock final : public Clock {
   public:
    std::uint64_t uptimeMicros() const override {
      return Clock::system().uptimeMicros() + static_cast<std::uint64_t>(shift_.load().count());
    }
    Date now() const override {
      return Clock::system().now().adding(std::chrono::duration<double>(shift_.load()).count());
    }
    void advance(std::chrono::microseconds by) { shift_ = shift_.load() + by; }

   private:
    std::atomic<std::chrono::microseconds> shift_{};
  } clock_;
  std::unique_ptr<testing::PairingFlowsLab> lab_;
  lq::testing::TempDir dir_;
};

TEST_F(PairingFlowsX11Test, TheCodeOnScreenPairsTheAppWhoseInputThenMovesThePointer) {
  build();
  showWindow();
  const std::string url = lab_->flows().pairingPayload()->encodedURL();

  run("import -window root " + (dir_ / "screen.png").string());
  EXPECT_EQ(run("zbarimg --quiet --raw " + (dir_ / "screen.png").string()), url) << "the screen shows the URL";

  const auto credentialDirectory = (dir_ / "app").string();
  testing::ChildProgram pairing({LQ_TEST_APP, "--pair", url, "--port", std::to_string(lab_->pairing().port),
                                 "--credential", credentialDirectory, "--name", "E2E iPhone", "--ready-after", "1500"},
                                environment(), dir_ / "pair.log");
  ASSERT_TRUE(pairing.started());

  // The sheet shows the code; Allow stays disabled until the App reports its own.
  ASSERT_TRUE(driver::processEventsUntil([] { return !driver::openAlerts().empty(); }, 10s))
      << readFile(dir_ / "pair.log");
  auto sheet = driver::openAlerts()[0];
  EXPECT_TRUE(sheet.windowModal);
  EXPECT_EQ(sheet.parentIdentifier, qt::kPairingWindowIdentifier);
  EXPECT_EQ(sheet.buttons, (std::vector<std::string>{"Allow", "Reject"}));
  EXPECT_FALSE(sheet.buttonsEnabled[0]);
  ASSERT_TRUE(driver::processEventsUntil(
      [&] { return readFile(dir_ / "pair.log").find("security code ") != std::string::npos; }, 10s));
  const std::string log = readFile(dir_ / "pair.log");
  const std::string appCode = log.substr(log.find("security code ") + 14, 11);
  EXPECT_EQ(sheet.informativeText,
            "Lumiquill must show exactly:\n\n" + appCode + "\n\nAllow only if every digit matches.")
      << "both show the same code";
  EXPECT_FALSE(driver::openAlerts()[0].buttonsEnabled[0]) << "the App has not said it shows its code yet";
  allowWhenEnabled();

  ASSERT_TRUE(driver::processEventsUntil([&] { return pairing.poll().has_value(); }, 10s));
  EXPECT_EQ(pairing.poll(), 0) << readFile(dir_ / "pair.log");
  EXPECT_NE(readFile(dir_ / "pair.log").find("paired helper name=E2E Mac"), std::string::npos);
  EXPECT_TRUE(driver::processEventsUntil([] { return !windowVisible(); })) << "the window closes";
  EXPECT_FALSE(lab_->flows().isPairingWindowShown());

  // The App is trusted now: its input moves the real pointer.
  x11_->synchronize();
  const auto before = x11_->location();
  ASSERT_TRUE(before);
  testing::ChildProgram input({LQ_TEST_APP, "--port", std::to_string(lab_->input().port), "--credential",
                               credentialDirectory, "--name", "E2E iPhone", "hello", "move", "40", "25", "ping"},
                              environment(), dir_ / "input.log");
  ASSERT_TRUE(driver::processEventsUntil([&] { return input.poll().has_value(); }, 15s));
  EXPECT_EQ(input.poll(), 0) << readFile(dir_ / "input.log");
  x11_->synchronize();
  EXPECT_EQ(x11_->location(), (Point{before->x + 40, before->y + 25})) << "the pointer moved";
}

TEST_F(PairingFlowsX11Test, CancelAfterThePreparedRecordLeavesATombstone) {
  build();
  showWindow();
  const auto phone = TestApp::makeCredential("Phone");
  auto app = appStoppingAfterPrepared(phone);
  allowWhenEnabled();
  ASSERT_TRUE(driver::processEventsUntil([&] { return stateOf(phone) == TrustRecordState::prepared; }, 10s));

  EXPECT_TRUE(driver::pressPairingWindowCancel());
  EXPECT_TRUE(driver::processEventsUntil([&] { return stateOf(phone) == TrustRecordState::tombstoned; }, 10s));
  EXPECT_FALSE(windowVisible());
  EXPECT_FALSE(lab_->coordinator().snapshot().pairingWindow);
  ASSERT_TRUE(driver::processEventsUntil([&] { return app.wait_for(0s) == std::future_status::ready; }, 10s));
  EXPECT_TRUE(app.get()) << "the helper closed the App's connection";
}

// The window's clock is the test's: it runs out only once the record is prepared, however long a
// slow machine takes to get there. The menu's next look at the window (a refresh) ends it.
TEST_F(PairingFlowsX11Test, AWindowExpiringAfterThePreparedRecordLeavesATombstone) {
  build(/*pairingWindowSeconds=*/120, &clock_);
  showWindow();
  const auto phone = TestApp::makeCredential("Phone");
  auto app = appStoppingAfterPrepared(phone);
  allowWhenEnabled();
  ASSERT_TRUE(driver::processEventsUntil([&] { return stateOf(phone) == TrustRecordState::prepared; }, 10s));

  clock_.advance(121s);
  (void)lab_->coordinator().snapshot();
  EXPECT_TRUE(driver::processEventsUntil([&] { return stateOf(phone) == TrustRecordState::tombstoned; }, 10s));
  EXPECT_TRUE(driver::processEventsUntil([] { return !windowVisible(); }));
  EXPECT_FALSE(lab_->flows().isPairingWindowShown());
  ASSERT_TRUE(driver::processEventsUntil([&] { return app.wait_for(0s) == std::future_status::ready; }, 10s));
}

TEST_F(PairingFlowsX11Test, FiveRejectedAttemptsCloseTheWindow) {
  build();
  showWindow();
  for (int attempt = 1; attempt <= 5; ++attempt) {
    auto bootstrap = *lab_->flows().pairingPayload();
    auto address = lab_->pairing();
    auto app = std::async(std::launch::async, [bootstrap, address, attempt] {
      auto pairing =
          TestAppPairing::connect(address, TestApp::makeCredential("Phone " + std::to_string(attempt)), bootstrap);
      return pairing ? pairing->pair(false, std::nullopt).end : TestAppPairing::End::failed;
    });
    ASSERT_TRUE(driver::processEventsUntil([&] { return app.wait_for(0s) == std::future_status::ready; }, 10s));
    EXPECT_EQ(app.get(), TestAppPairing::End::appRefused) << attempt;
    const bool lastAttempt = attempt == 5;
    EXPECT_TRUE(driver::processEventsUntil([&] { return lab_->flows().qrSessionCount() == 0; }));
    EXPECT_EQ(windowVisible(), !lastAttempt) << attempt;
    EXPECT_EQ(lab_->coordinator().snapshot().pairingWindow.has_value(), !lastAttempt) << attempt;
  }
}

}  // namespace
}  // namespace lq
