// The whole helper, composed, on a display of the test's own with a tray host and private XDG
// directories: with wireless on and the test App trusted, lq-test-app reaches the wireless
// listener (its port read from the kernel's listening sockets of the helper) and its move and
// click arrive on the display; a second instance shows the conflict alert and ends without an
// icon; Restart hands over to a new process (named as the program) that holds the lock and shows
// its icon while the old one exits with 0; SIGTERM while the App holds the left button runs the
// stop order, frees the lock and leaves no button down; a display server that ends is logged in
// one line and stops the helper in order before it exits with status 1.

#include "app/HelperExecutableFixture.h"
#include "platform/UserDefaults.h"
#include "platform/events/X11TestWindow.h"

namespace lq {
namespace {

using namespace std::chrono_literals;
using testing::ChildProgram;
using testing::waitFor;

class HelperRunsX11Test : public testing::HelperExecutableFixture {
 protected:
  void TearDown() override {
    // A helper the test did not start itself (a relaunched one) ends with the test too.
    for (pid_t pid : lockHolders()) ::kill(pid, SIGTERM);
  }

  // Wireless on and the test App (its credential kept in the test's home) trusted, before the
  // helper starts.
  void trustTheTestApp() {
    auto made = std::make_unique<ChildProgram>(
        std::vector<std::string>{LQ_TEST_APP, "--identity", "--credential", (*home_ / "app").string()}, environment(),
        *home_ / "identity.txt");
    ASSERT_EQ(made->waitForExit(10s), 0) << testing::readText(*home_ / "identity.txt");
    const std::string der = testing::readText(*home_ / "app" / "app-certificate.der");
    ASSERT_FALSE(der.empty());
    ASSERT_TRUE(testing::trustApp(*home_ / "data", "app.lumiquill.helper", Bytes(der.begin(), der.end())));
    UserDefaults::openFile(*home_ / "config" / "app.lumiquill.helper" / "defaults.json")
        ->setBool("wirelessEnabled", true);
  }

  // The port of the helper's wireless input listener, once it listens.
  std::uint16_t waitForInputListener(pid_t helper) {
    std::vector<std::uint16_t> ports;
    EXPECT_TRUE(waitFor([&] { return !(ports = testing::listeningTcpPorts(helper)).empty(); }, 15s)) << helperLog();
    return ports.empty() ? 0 : ports.front();
  }

  std::unique_ptr<ChildProgram> runApp(std::uint16_t port, std::vector<std::string> steps,
                                       const std::string& log = "app.log") {
    std::vector<std::string> arguments{
        LQ_TEST_APP, "--credential", (*home_ / "app").string(), "--port", std::to_string(port), "--name", "Test Phone"};
    arguments.insert(arguments.end(), steps.begin(), steps.end());
    return std::make_unique<ChildProgram>(arguments, environment(), *home_ / log);
  }

  // A window under the pointer to receive the App's input, then the helper with wireless on and
  // the test App trusted, in the tray and listening; the port of its input listener in `port_`.
  void startTrustedHelper() {
    trustTheTestApp();
    window_ = testing::X11TestWindow::open(server_->displayName(), 300, 200, 400, 300);
    ASSERT_TRUE(window_);
    window_->warpPointer(400, 300);
    helper_ = startHelper();
    ASSERT_TRUE(waitFor([&] { return !trayIcon().empty(); }, 15s)) << helperLog();
    ASSERT_TRUE(waitFor([&] { return lockHolder({helper_->pid()}).has_value(); }, 5s));
    port_ = waitForInputListener(helper_->pid());
    ASSERT_NE(port_, 0);
  }

  // Positions of the lines in the log, -1 for a missing one; each searched after the previous.
  static std::vector<int> positions(const std::string& log, const std::vector<std::string>& needles) {
    std::vector<int> out;
    std::size_t from = 0;
    for (const auto& needle : needles) {
      auto at = log.find(needle, from);
      out.push_back(at == std::string::npos ? -1 : static_cast<int>(at));
      if (at != std::string::npos) from = at + needle.size();
    }
    return out;
  }

  std::unique_ptr<testing::X11TestWindow> window_;
  std::unique_ptr<ChildProgram> helper_;
  std::uint16_t port_ = 0;
};

TEST_F(HelperRunsX11Test, TheTrustedAppReachesTheListenerAndItsMoveAndClickArrive) {
  ASSERT_NO_FATAL_FAILURE(startTrustedHelper());
  auto& window = window_;
  (void)window->collect(100ms);
  auto app = runApp(port_, {"hello", "move", "120", "60", "click", "left", "disconnect"});
  EXPECT_EQ(app->waitForExit(15s), 0) << testing::readText(*home_ / "app.log") << helperLog();
  auto events = window->collect(300ms);
  bool moved = false, pressed = false, released = false;
  for (const auto& e : events) {
    moved |= e.kind == testing::ObservedXEvent::Kind::motion && e.x == 220 && e.y == 160;
    pressed |= e.kind == testing::ObservedXEvent::Kind::buttonPress && e.button == 1;
    released |= e.kind == testing::ObservedXEvent::Kind::buttonRelease && e.button == 1;
  }
  EXPECT_TRUE(moved) << "the pointer reached (520, 360) on the screen";
  EXPECT_TRUE(pressed && released) << "the click arrived in the window under the pointer";
  screenshot("app-input.png");
}

TEST_F(HelperRunsX11Test, ASecondInstanceShowsTheConflictAlertAndEndsWithoutAnIcon) {
  auto first = startHelper("first.log");
  ASSERT_TRUE(waitFor([&] { return !trayIcon().empty(); }, 15s)) << "no tray icon\n" << helperLog("first.log");
  auto second = startHelper("second.log");
  std::string alert;
  ASSERT_TRUE(waitFor(
      [&] {
        auto windows = lines(
            xdotool("search --onlyvisible --pid " + std::to_string(second->pid()) + " --name '^Lumiquill Helper$'"));
        if (!windows.empty()) alert = windows.front();
        return !alert.empty();
      },
      15s))
      << "no conflict alert\n"
      << helperLog("second.log");
  std::this_thread::sleep_for(300ms);
  screenshot("conflict-alert.png");
  EXPECT_EQ(trayIcons().size(), 1u) << "the second instance shows no icon";
  xdotool("windowactivate --sync " + alert);
  xdotool("key --window " + alert + " Return");
  EXPECT_EQ(second->waitForExit(10s), 0) << helperLog("second.log");
  EXPECT_NE(helperLog("second.log")
                .find("helper_identity conflict=true product=Lumiquill Helper bundle=app.lumiquill.helper "
                      "transport=network-direct-link other=Lumiquill Helper action=terminate"),
            std::string::npos);
  EXPECT_EQ(lockHolder({first->pid()}), first->pid()) << "the first instance keeps the lock";
  EXPECT_EQ(trayIcons().size(), 1u);
}

TEST_F(HelperRunsX11Test, RestartHandsOverToANewProcessThatHoldsTheLockAndShowsItsIcon) {
  auto helper = startHelper();
  const pid_t old = helper->pid();
  ASSERT_TRUE(waitFor([&] { return !trayIcon().empty(); }, 15s)) << helperLog();
  ASSERT_TRUE(waitFor([&] { return lockHolder({old}).has_value(); }, 5s));
  ASSERT_TRUE(openMenu(trayIcon()));
  press("Up");  // Quit
  press("Up");  // Restart Helper
  screenshot("menu-restart.png");
  press("Return");
  EXPECT_EQ(helper->waitForExit(15s), 0) << helperLog();
  std::optional<pid_t> successor;
  ASSERT_TRUE(waitFor(
      [&] {
        auto holders = lockHolders();
        if (!holders.empty() && holders.front() != old) successor = holders.front();
        return successor.has_value();
      },
      10s))
      << helperLog();
  ASSERT_TRUE(waitFor([&] { return trayIcons().size() == 1; }, 15s)) << "the new instance shows its icon";
  std::this_thread::sleep_for(300ms);
  screenshot("restart-new-instance.png");
  const std::string log = helperLog();
  EXPECT_NE(log.find("helper_relaunch new_instance_holds_lock=true pid=" + std::to_string(*successor)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("application_terminate cause=relaunch"), std::string::npos);
  // The new instance goes by the program's name (ps, pgrep, ss -p) and keeps its argv[0].
  const std::string proc = "/proc/" + std::to_string(*successor);
  EXPECT_EQ(testing::readText(proc + "/comm"),
            std::filesystem::path(LQ_HELPER_EXECUTABLE).filename().string().substr(0, 15) + "\n");
  const std::string commandLine = testing::readText(proc + "/cmdline");
  EXPECT_EQ(commandLine.substr(0, commandLine.find('\0')), LQ_HELPER_EXECUTABLE);
  ::kill(*successor, SIGTERM);
  EXPECT_TRUE(waitFor([&] { return lockHolders().empty(); }, 10s));
}

TEST_F(HelperRunsX11Test, SigtermWhileTheAppHoldsTheLeftButtonRunsTheStopOrderAndLeavesNoButtonDown) {
  ASSERT_NO_FATAL_FAILURE(startTrustedHelper());
  auto& window = window_;
  auto& helper = helper_;
  auto app = runApp(port_, {"hello", "press", "left", "wait", "20000"});
  ASSERT_TRUE(
      waitFor([&] { return (window->pointerMask().value_or(0) & testing::X11TestWindow::kButton1Mask) != 0; }, 10s))
      << "the App's press did not arrive\n"
      << testing::readText(*home_ / "app.log") << helperLog();

  helper->signal(SIGTERM);
  auto status = helper->waitForStatus(10s);
  ASSERT_TRUE(status) << helperLog();
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "ends as the signal would";
  const std::string log = helperLog();
  for (int at : positions(
           log, {"termination_signal_received signal=15", "application_terminate cause=signal", "step=permission_timer",
                 "step=sleep_observer", "step=cable_transport", "step=input_engine", "step=input_ownership_lock",
                 "step=pairing_sessions", "step=recovery_listener", "step=pairing_window"}))
    EXPECT_GE(at, 0) << log;
  EXPECT_TRUE(lockHolders().empty());
  EXPECT_EQ(window->pointerMask().value_or(~0u) & testing::X11TestWindow::kButton1Mask, 0u) << "no button down";
}

TEST_F(HelperRunsX11Test, ADisplayServerThatEndsIsLoggedAndStopsTheHelperInOrder) {
  auto helper = startHelper();
  ASSERT_TRUE(waitFor([&] { return !trayIcon().empty(); }, 15s)) << helperLog();
  ASSERT_TRUE(waitFor([&] { return lockHolder({helper->pid()}).has_value(); }, 5s));
  const std::string display = server_->displayName();

  server_->stop();
  EXPECT_EQ(helper->waitForExit(10s), 1) << helperLog();
  const std::string log = helperLog();
  const std::string lost = "helper_display_lost display=" + display + " reason=";
  for (int at : positions(log, {lost, "application_terminate cause=display_lost", "step=permission_timer",
                                "step=cable_transport", "step=input_engine", "step=input_ownership_lock",
                                "step=pairing_window"}))
    EXPECT_GE(at, 0) << log;
  EXPECT_EQ(log.find(lost, log.find(lost) + 1), std::string::npos) << "one line for the loss\n" << log;
  const std::string words = "The X11 connection broke";
  EXPECT_EQ(log.find(words), log.find(lost + words) + lost.size()) << "the toolkit's words are in that line\n" << log;
  EXPECT_EQ(log.find(words, log.find(words) + 1), std::string::npos) << "and nowhere else\n" << log;
}

}  // namespace
}  // namespace lq
