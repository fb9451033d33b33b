// The helper as a user meets it, on a private Xvfb with a tray host (trayer): its icon sits in
// the tray, a click opens the menu, the keyboard walks About → Help & Diagnostics → Diagnostic
// Report…, which opens the report window (in English and in German), and the last item quits
// with exit status 0. Screenshots of the menus and the window are kept in the build tree
// (artifacts/screenshots) for people to look at.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "localization/HelperLocalization.h"
#include "platform/UserDefaults.h"
#include "platform/events/XvfbServer.h"
#include "support/TempDir.h"

extern char** environ;

namespace lq {
namespace {

using namespace std::chrono_literals;

bool haveTool(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// A program run by the test, stopped by its pid when the test ends.
class Child {
 public:
  Child(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
        const std::filesystem::path& output) {
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }
  // The exit status once the program ended within `timeout`; -1 when it still runs (or died by
  // a signal).
  int waitForExit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

class HelperExecutableX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"trayer", "xdotool", "import"})
      if (!haveTool(tool)) GTEST_SKIP() << "needs " << tool << " (scripts/setup installs it)";
    server_ = testing::XvfbServer::start(1280, 800);
    LQ_REQUIRE_XVFB(server_);
    std::filesystem::create_directories(home_ / "config");
    std::filesystem::create_directories(home_ / "runtime");
    std::filesystem::permissions(home_ / "runtime", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(kArtifacts);
    trayer_ = std::make_unique<Child>(std::vector<std::string>{"trayer", "--edge", "top", "--align", "right",
                                                               "--widthtype", "request", "--height", "24"},
                                      environment(), home_ / "trayer.log");
    ASSERT_TRUE(waitFor([&] { return !xdotool("search --class trayer").empty(); }, 10s)) << "trayer did not start";
  }

  std::vector<std::string> environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      for (const char* name : {"DISPLAY=", "QT_QPA_PLATFORM=", "XDG_",
                               "HOME=", "LANGUAGE=", "LC_ALL=", "LANG=", "DBUS_SESSION_BUS_ADDRESS="})
        if (entry.starts_with(name)) entry.clear();
      if (!entry.empty()) env.push_back(entry);
    }
    env.push_back("DISPLAY=" + server_->displayName());
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("HOME=" + home_.path().string());
    env.push_back("XDG_CONFIG_HOME=" + (home_ / "config").string());
    env.push_back("XDG_RUNTIME_DIR=" + (home_ / "runtime").string());
    env.push_back("XDG_STATE_HOME=" + (home_ / "state").string());
    env.push_back("XDG_DATA_HOME=" + (home_ / "data").string());
    env.push_back("LANG=C.UTF-8");
    return env;
  }

  // Runs "xdotool <arguments>" on the private display; its output.
  std::string xdotool(const std::string& arguments) const { return run("xdotool " + arguments); }
  std::string run(const std::string& command) const {
    std::string line = "DISPLAY=" + server_->displayName() + " " + command + " 2>/dev/null";
    std::string output;
    if (FILE* pipe = ::popen(line.c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
      ::pclose(pipe);
    }
    return output;
  }
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
      auto end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) out.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
  static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return done();
  }

  // The helper's tray icon: a small window of its class, embedded in the tray.
  std::string trayIcon() const {
    for (const auto& window : lines(xdotool("search --class lumiquill-helper"))) {
      auto geometry = xdotool("getwindowgeometry " + window);
      auto at = geometry.find("Geometry: ");
      if (at == std::string::npos) continue;
      int width = 0, height = 0;
      if (std::sscanf(geometry.c_str() + at, "Geometry: %dx%d", &width, &height) == 2 && width <= 64 && height <= 64 &&
          width > 0)
        return window;
    }
    return {};
  }
  std::size_t visibleHelperWindows() const {
    return lines(xdotool("search --onlyvisible --class lumiquill-helper")).size();
  }

  // Presses `key` and waits a moment for the menu to follow.
  void press(const std::string& key) const {
    xdotool("key " + key);
    std::this_thread::sleep_for(150ms);
  }
  void screenshot(const std::string& name) const { run("import -window root " + (kArtifacts / name).string()); }

  // Opens the menu with a click on the icon; false when it did not appear.
  bool openMenu(const std::string& icon) const {
    std::size_t before = visibleHelperWindows();
    xdotool("mousemove --window " + icon + " 8 8 click 1");
    bool opened = waitFor([&] { return visibleHelperWindows() > before; }, 5s);
    std::this_thread::sleep_for(200ms);  // the menu takes the keyboard as it opens
    return opened;
  }

  void walkToTheReportAndQuit(const std::string& language, const std::string& windowTitle) {
    if (language != "en") {
      auto defaults = UserDefaults::openFile(home_ / "config" / "app.lumiquill.helper" / "defaults.json");
      defaults->setString(HelperLocalization::selectionKey, language);
    }
    Child helper({LQ_HELPER_EXECUTABLE}, environment(), home_ / "helper.log");
    ASSERT_TRUE(helper.started());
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
    EXPECT_EQ(helper.waitForExit(10s), 0);
  }

  static inline const std::filesystem::path kArtifacts = LQ_ARTIFACT_DIR;
  std::unique_ptr<testing::XvfbServer> server_;
  testing::TempDir home_;
  std::unique_ptr<Child> trayer_;
};

TEST_F(HelperExecutableX11Test, InEnglishTheMenuOpensTheDiagnosticReportAndQuits) {
  walkToTheReportAndQuit("en", "Diagnostic Report");
}

TEST_F(HelperExecutableX11Test, InGermanTheMenuOpensTheDiagnosticReportAndQuits) {
  walkToTheReportAndQuit("de", "Diagnosebericht");
}

}  // namespace
}  // namespace lq
