#pragma once
// The helper executable as a user meets it: on an Xvfb of the test's own with a tray host
// (trayer), with private XDG directories, driven from outside with xdotool, with screenshots kept
// in the build tree (artifacts/screenshots) for people to look at.
//
// The helper takes the per-user input-ownership lock, whose place follows from the user id
// alone; tests that run helpers side by side therefore each get a /tmp (and /run/user) of their
// own: the test process enters a mount namespace of its own (root) before it starts anything
// but the display, which it reaches through its abstract socket.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "input/HelperInputOwnershipLock.h"
#include "platform/SelfRelaunch.h"
#include "platform/events/XvfbServer.h"
#include "support/HelperProcess.h"
#include "support/TempDir.h"

namespace lq::testing {

using namespace std::chrono_literals;

class HelperExecutableFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"trayer", "xdotool", "import"})
      if (!haveTool(tool)) GTEST_SKIP() << "needs " << tool << " (scripts/setup installs it)";
    server_ = XvfbServer::start(1280, 800);
    LQ_REQUIRE_XVFB(server_);
    if (auto why = enterPrivateTemporaryDirectories({LQ_HELPER_EXECUTABLE, kArtifacts}); !why.empty())
      GTEST_SKIP() << why;
    home_.emplace();
    std::filesystem::create_directories(*home_ / "config");
    std::filesystem::create_directories(*home_ / "runtime");
    std::filesystem::permissions(*home_ / "runtime", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(kArtifacts);
    trayer_ = std::make_unique<ChildProgram>(std::vector<std::string>{"trayer", "--edge", "top", "--align", "right",
                                                                      "--widthtype", "request", "--height", "24"},
                                             environment(), *home_ / "trayer.log");
    ASSERT_TRUE(waitFor([&] { return !xdotool("search --class trayer").empty(); }, 10s)) << "trayer did not start";
  }

  std::vector<std::string> environment() const { return helperEnvironment(server_->displayName(), home_->path()); }

  std::unique_ptr<ChildProgram> startHelper(const std::string& log = "helper.log") const {
    return std::make_unique<ChildProgram>(std::vector<std::string>{LQ_HELPER_EXECUTABLE}, environment(), *home_ / log);
  }
  std::string helperLog(const std::string& log = "helper.log") const { return readText(*home_ / log); }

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

  // The helpers' tray icons: small windows of the helper's class, embedded in the tray.
  std::vector<std::string> trayIcons() const {
    std::vector<std::string> icons;
    for (const auto& window : lines(xdotool("search --class lumiquill-helper"))) {
      auto geometry = xdotool("getwindowgeometry " + window);
      auto at = geometry.find("Geometry: ");
      if (at == std::string::npos) continue;
      int width = 0, height = 0;
      if (std::sscanf(geometry.c_str() + at, "Geometry: %dx%d", &width, &height) == 2 && width <= 64 && height <= 64 &&
          width > 0)
        icons.push_back(window);
    }
    return icons;
  }
  std::string trayIcon() const {
    auto icons = trayIcons();
    return icons.empty() ? std::string() : icons.front();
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

  // The process that holds the input-ownership lock now (from /proc/locks), or nothing.
  std::optional<pid_t> lockHolder(const std::vector<pid_t>& candidates) const {
    SystemProcessLauncher reader;
    const auto path = HelperInputOwnershipLock::defaultPath();
    for (pid_t pid : candidates)
      if (reader.holdsFileLock(pid, path)) return pid;
    return std::nullopt;
  }
  // Every process that holds an flock lock on the lock file.
  std::vector<pid_t> lockHolders() const {
    std::vector<pid_t> holders;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = static_cast<pid_t>(std::stol(name));
      if (lockHolder({pid})) holders.push_back(pid);
    }
    return holders;
  }

  static inline const std::filesystem::path kArtifacts = LQ_ARTIFACT_DIR;
  std::unique_ptr<XvfbServer> server_;
  std::optional<TempDir> home_;
  std::unique_ptr<ChildProgram> trayer_;
};

}  // namespace lq::testing
