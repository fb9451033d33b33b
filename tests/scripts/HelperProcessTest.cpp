// How scripts/drive-helper finds the helper of its tree (scripts/lib/helper-process.sh): the
// newest process of the tree's helper executable, also once a rebuild replaced the file, and a
// scripts/run of the tree still on its way to starting one; and what the command does with
// them: it gives up within seconds without either, and waits for a run. Then its work at the
// keyboard on a stand-in display: `allow` against a security-code alert whose helper handles
// keys late, and `switch-device` beside it. The helper and the run are stand-ins in a tree of the
// test's own (a copy of `sleep` at the helper's place, shell scripts at the run's), the display's
// tools (xdotool, xprop, import) stand-ins that show the windows and pictures each test sets up.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProgram.h"
#include "support/Eventually.h"
#include "support/ReadText.h"
#include "support/TempDir.h"

namespace lq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lq::testing::ChildProgram;
using lq::testing::TempDir;

constexpr const char* kHelperProcessLibrary = LQ_SCRIPTS_DIR "/lib/helper-process.sh";
// A scripts/run that stays a shell, as the real one does while it builds, and ends its child
// when it is ended.
constexpr const char* kRunStandIn = "trap 'kill $! 2>/dev/null; exit' TERM; sleep 60 & wait";

class HelperProcessScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::canonical(tree.path());
    fs::create_directories(root / "build/src/app");
    fs::create_directories(root / "scripts/lib");
    build();
    writeProgram(root / "scripts/run", kRunStandIn);
  }
  // The helper's executable, built anew: a new file at the same place.
  void build() {
    fs::remove(helperPath());
    fs::copy_file("/bin/sleep", helperPath());
  }
  fs::path helperPath() const { return root / "build/src/app/lumiquill-helper"; }
  static void writeProgram(const fs::path& file, const std::string& body) {
    std::ofstream(file) << "#!/usr/bin/env bash\n" << body << "\n";
    fs::permissions(file, fs::perms::owner_all, fs::perm_options::replace);
  }
  std::unique_ptr<ChildProgram> startHelper() {
    auto helper = std::make_unique<ChildProgram>(std::vector<std::string>{helperPath().string(), "600"},
                                                 lq::testing::inheritedEnvironment(), scratch.path() / "helper");
    // Start times count in clock ticks: the next process starts in a later one.
    std::this_thread::sleep_for(50ms);
    return helper;
  }
  // A shell started by `command` (run by bash -c), which it replaces.
  std::unique_ptr<ChildProgram> startShell(const std::string& command) {
    auto shell = std::make_unique<ChildProgram>(std::vector<std::string>{"bash", "-c", command},
                                                lq::testing::inheritedEnvironment(), scratch.path() / "shell");
    std::this_thread::sleep_for(100ms);  // until it has replaced itself
    return shell;
  }
  // The output of `commands` run after sourcing the library.
  std::string run(const std::string& commands) {
    ChildProgram shell({"bash", "-c", "set -euo pipefail; . \"$1\"; " + commands, "bash", kHelperProcessLibrary},
                       lq::testing::inheritedEnvironment(), scratch.path() / "output");
    EXPECT_EQ(shell.waitForExit(10s), 0);
    return lq::testing::readText(scratch.path() / "output");
  }
  std::string newest() { return run("lq_newest_process_of '" + helperPath().string() + "'"); }
  std::string runner() { return run("lq_script_runner '" + (root / "scripts/run").string() + "' || echo none"); }
  static std::string line(const ChildProgram& program) { return std::to_string(program.pid()) + "\n"; }

  TempDir tree;
  TempDir scratch;
  fs::path root;
};

TEST_F(HelperProcessScriptTest, TheNewestHelperIsFoundAlsoOnceARebuildReplacedItsExecutable) {
  EXPECT_EQ(newest(), "\n") << "none runs";
  auto first = startHelper();
  auto second = startHelper();
  TempDir elsewhere;
  fs::copy_file("/bin/sleep", elsewhere.path() / "lumiquill-helper");
  ChildProgram other({(elsewhere.path() / "lumiquill-helper").string(), "60"}, lq::testing::inheritedEnvironment(),
                     scratch.path() / "other");
  EXPECT_EQ(newest(), line(*second)) << "the newest of the tree's, not another tree's";

  build();
  EXPECT_EQ(newest(), line(*second)) << "its executable reads \"… (deleted)\" now";
  second.reset();
  EXPECT_EQ(newest(), line(*first));
}

TEST_F(HelperProcessScriptTest, AScriptRunOfTheTreeIsFoundHoweverItWasNamed) {
  TempDir otherTree;
  fs::create_directories(otherTree.path() / "scripts");
  writeProgram(otherTree.path() / "scripts/run", kRunStandIn);
  struct Case {
    const char* name;
    std::string command;
    bool found;
  };
  for (const Case& c : std::vector<Case>{
           {"relative to its folder", "cd '" + root.string() + "' && exec bash scripts/run", true},
           {"by its whole path", "exec bash '" + (root / "scripts/run").string() + "'", true},
           {"through its interpreter line", "cd '" + root.string() + "/scripts' && exec ./run", true},
           {"another tree's", "cd '" + otherTree.path().string() + "' && exec bash scripts/run", false},
           {"read by another program", "exec tail -f '" + (root / "scripts/run").string() + "'", false}}) {
    SCOPED_TRACE(c.name);
    auto shell = startShell(c.command);
    EXPECT_EQ(runner(), c.found ? line(*shell) : "none\n");
  }
  EXPECT_EQ(runner(), "none\n") << "once they have ended";
}

// The command gives up within seconds without a helper and without a run, waits while a run sets up
// and builds, and finds the helper it starts even after a rebuild replaced its executable.
class DriveHelperScriptTest : public HelperProcessScriptTest {
 protected:
  void SetUp() override {
    HelperProcessScriptTest::SetUp();
    fs::copy_file(LQ_SCRIPTS_DIR "/drive-helper", root / "scripts/drive-helper");
    fs::copy_file(kHelperProcessLibrary, root / "scripts/lib/helper-process.sh");
    // One small window, the tray icon; the other tools only need to be there.
    writeProgram(tools.path() / "xdotool",
                 "case \"$1\" in\n"
                 "  search) echo 4194310 ;;\n"
                 "  getwindowgeometry) printf 'Window 4194310\\n  Position: 0,0 (screen: 0)\\n  Geometry: 22x22\\n' ;;\n"
                 "esac");
    for (const char* tool : {"import", "zbarimg", "xprop"}) writeProgram(tools.path() / tool, "exit 0");
  }
  // Runs `scripts/drive-helper COMMAND`, by default `switch-device PID` for a process that has
  // ended: once it has found the helper, that ends at once.
  std::unique_ptr<ChildProgram> startDriveHelper(std::vector<std::string> command = {}) {
    if (command.empty()) {
      ChildProgram ended({"true"}, lq::testing::inheritedEnvironment(), scratch.path() / "ended");
      const std::string endedPid = std::to_string(ended.pid());
      EXPECT_EQ(ended.waitForExit(5s), 0);
      command = {"switch-device", endedPid};
    }
    std::vector<std::string> arguments{"bash", (root / "scripts/drive-helper").string()};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return std::make_unique<ChildProgram>(arguments, toolEnvironment(), scratch.path() / "drive");
  }
  std::string said() const { return lq::testing::readText(scratch.path() / "drive"); }
  // The environment of the commands: the stand-in tools first on PATH.
  std::vector<std::string> toolEnvironment() const {
    std::vector<std::string> environment;
    for (const auto& variable : lq::testing::inheritedEnvironment())
      if (!variable.starts_with("PATH=")) environment.push_back(variable);
    const char* path = std::getenv("PATH");
    environment.push_back("PATH=" + tools.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
    return environment;
  }
  // The stand-in helper on `display`, with a home of its own (with its log's folder).
  std::unique_ptr<ChildProgram> startHelperAt(const fs::path& home, const std::string& display) {
    fs::create_directories(logIn(home).parent_path());
    return std::make_unique<ChildProgram>(std::vector<std::string>{helperPath().string(), "600"},
                                          std::vector<std::string>{"HOME=" + home.string(), "DISPLAY=" + display},
                                          scratch.path() / "helper");
  }
  static fs::path logIn(const fs::path& home) { return home / ".local/state/app.lumiquill.helper/helper.log"; }
  static std::string logLine(const std::string& category, const std::string& message) {
    return "2026-01-01T00:00:00.000Z <Default> [app.lumiquill.helper:" + category + "] " + message + "\n";
  }
  static std::string startLine(const ChildProgram& helper) {
    return logLine("Startup", "helper_process_started product=x pid=" + std::to_string(helper.pid()));
  }

  TempDir tools;
};

TEST_F(DriveHelperScriptTest, WithoutAHelperOrARunItGivesUpInSeconds) {
  auto drive = startDriveHelper({"quit"});
  EXPECT_EQ(drive->waitForExit(30s), 1) << said();
  EXPECT_EQ(said(),
            "drive-helper: no helper of this tree is running, and no scripts/run of this tree is starting one: start "
            "it with scripts/run\n");
}

TEST_F(DriveHelperScriptTest, ItWaitsForARunAndFindsTheHelperItStartsAlsoAfterARebuild) {
  struct Case {
    const char* name;
    std::string run;
    int status;
    std::string says;
  };
  for (const Case& c : std::vector<Case>{
           {"the run ends without a helper", "sleep 2", 1, "ended without starting the helper (see its output)\n"},
           {"the run starts the helper", "sleep 2; exec '" + helperPath().string() + "' 60", 0, ""}}) {
    SCOPED_TRACE(c.name);
    writeProgram(root / "scripts/run", c.run);
    auto run = startShell("cd '" + root.string() + "' && exec bash scripts/run");
    const std::string runPid = std::to_string(run->pid());
    auto drive = startDriveHelper();
    EXPECT_EQ(drive->waitForExit(30s), c.status) << said();
    EXPECT_TRUE(said().starts_with("drive-helper: waiting for the helper of this tree: scripts/run (pid " + runPid +
                                   ") is setting it up or building it\n"))
        << said();
    EXPECT_TRUE(said().ends_with(c.says)) << said();
  }

  // A rebuild while the helper runs.
  auto helper = startHelper();
  build();
  auto drive = startDriveHelper();
  EXPECT_EQ(drive->waitForExit(30s), 0) << said();
  EXPECT_EQ(said(), "");
}

// `pair` on the stand-in display, where the helper's pairing window is open already and shows a
// QR code that zbarimg's stand-in reads. Its output is for eval: whatever the code and the
// helper's display hold, eval runs nothing; a code that is not a pairing URL is refused, and the
// eval then fails and leaves no values of an earlier pair behind.
TEST_F(DriveHelperScriptTest, PairPrintsNothingThatEvalWouldRun) {
  TempDir display;
  const fs::path ran = display.path() / "ran";
  const std::string command = "$(touch '" + ran.string() + "')";
  writeProgram(tools.path() / "xdotool",
               "case \"$1\" in\n"
               "  search) printf '1\\n2\\n' ;;\n"
               "  getwindowgeometry) case \"$2\" in 1) g=22x22 ;; *) g=420x520 ;; esac\n"
               "    printf 'Window %s\\n  Position: 0,0 (screen: 0)\\n  Geometry: %s\\n' \"$2\" \"$g\" ;;\n"
               "  getwindowname) if [ \"$2\" = 2 ]; then echo 'Pair Lumiquill Device'; else echo 'Lumiquill Helper'; fi ;;\n"
               "esac");
  writeProgram(tools.path() / "zbarimg", "cat '" + (display.path() / "code").string() + "'");
  const std::string url = "lumiquill://pair?v=1&w=AbC-_d9&e=1767225600&m=x-Y_z0&n=Qq-_";
  struct Case {
    const char* name;
    std::string display;
    std::string code;
    bool refused;
  };
  for (const Case& c : std::vector<Case>{
           {"a pairing URL, on a display whose name holds a quote and a command", ":99'" + command, url, false},
           {"a code with a quote that would end the quoting", ":99", url + "'" + command + "'", true}}) {
    SCOPED_TRACE(c.name);
    auto helper = startHelperAt(display.path() / "home", c.display);
    std::ofstream(logIn(display.path() / "home"))
        << startLine(*helper) << logLine("Startup", "cg_event_post_access_initial granted=true")
        << logLine("Network", "listener ready type=_lumiquill-wifi._tcp name=default port=40123")
        << logLine("Network", "listener ready type=_lumiquill-wifi._tcp name=Lumiquill Pairing port=40124");
    std::ofstream(display.path() / "code") << c.code << "\n";
    ChildProgram shell({"bash", "-c",
                        "LQ_DISPLAY=:1 LQ_PAIR_URL=earlier LQ_PAIRING_PORT=1 LQ_INPUT_PORT=2; "
                        "eval \"$(bash \"$0\" pair)\"; echo \"eval $?\"; printf '%s\\n' \"$LQ_DISPLAY\" \"$LQ_PAIR_URL\" "
                        "\"$LQ_PAIRING_PORT\" \"$LQ_INPUT_PORT\"",
                        (root / "scripts/drive-helper").string()},
                       toolEnvironment(), scratch.path() / "shell");
    EXPECT_EQ(shell.waitForExit(30s), 0);
    const std::string output = lq::testing::readText(scratch.path() / "shell");
    EXPECT_FALSE(fs::exists(ran)) << output;
    const std::string opened = "drive-helper: the pairing window is open already\n";
    if (c.refused) {
      EXPECT_TRUE(output.starts_with(opened + "drive-helper: the pairing window's QR code is not a pairing URL (it reads "))
          << output;
      EXPECT_TRUE(output.ends_with("): no values printed\neval 1\n\n\n\n\n")) << output;
    } else {
      EXPECT_EQ(output, opened + "eval 0\n" + c.display + "\n" + url + "\n40124\n40123\n");
    }
  }
}

// The icon's tooltip, shown while the pointer rests on the icon (after a click on its menu), is
// titled like the helper's alerts but waits for no answer: `pair` goes on past it.
TEST_F(DriveHelperScriptTest, TheIconsTooltipIsNoAlert) {
  TempDir display;
  writeProgram(tools.path() / "xdotool",
               "case \"$1\" in\n"
               "  search) printf '1\\n2\\n3\\n' ;;\n"
               "  getwindowgeometry) case \"$2\" in 1) g=22x22 ;; 2) g=420x520 ;; *) g=106x20 ;; esac\n"
               "    printf 'Window %s\\n  Position: 0,0 (screen: 0)\\n  Geometry: %s\\n' \"$2\" \"$g\" ;;\n"
               "  getwindowname) if [ \"$2\" = 2 ]; then echo 'Pair Lumiquill Device'; else echo 'Lumiquill Helper'; fi ;;\n"
               "esac");
  writeProgram(tools.path() / "xprop",
               "if [ \"$2\" = 3 ] && [ \"$3\" = _NET_WM_WINDOW_TYPE ]; then\n"
               "  echo '_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_TOOLTIP'\n"
               "else echo \"$3:  not found.\"; fi");
  const std::string url = "lumiquill://pair?v=1&w=AbC-_d9&e=1767225600&m=x-Y_z0&n=Qq-_";
  writeProgram(tools.path() / "zbarimg", "echo '" + url + "'");
  auto helper = startHelperAt(display.path() / "home", ":99");
  std::ofstream(logIn(display.path() / "home"))
      << startLine(*helper) << logLine("Startup", "cg_event_post_access_initial granted=true")
      << logLine("Network", "listener ready type=_lumiquill-wifi._tcp name=default port=40123")
      << logLine("Network", "listener ready type=_lumiquill-wifi._tcp name=Lumiquill Pairing port=40124");
  auto drive = startDriveHelper({"pair"});
  EXPECT_EQ(drive->waitForExit(30s), 0) << said();
  EXPECT_EQ(said(), "drive-helper: the pairing window is open already\nLQ_DISPLAY=:99\nLQ_PAIR_URL='" + url +
                        "'\nLQ_PAIRING_PORT=40124\nLQ_INPUT_PORT=40123\n");
}

// `allow` against a stand-in security-code alert on the stand-in display: the alert is a sheet
// of the pairing window and opens with the keyboard on Reject and Allow disabled; a stand-in
// helper enables Allow when its events say so, writing its log line as the helper does, and
// handles the keys it gets in order, each one late or not (a busy helper); the alert's picture
// is its state. Whenever Allow is enabled and however late the keys are handled, Space reaches
// Allow, and no key goes to the alert before Allow is enabled.
class DriveHelperAllowTest : public DriveHelperScriptTest {
 protected:
  void SetUp() override {
    DriveHelperScriptTest::SetUp();
    const std::string state = alert.path().string();
    writeProgram(tools.path() / "xdotool",
                 "s='" + state + "'\n"
                 "case \"$1\" in\n"
                 "  search) if [ -e \"$s/closed\" ]; then printf '1\\n2\\n'; else printf '1\\n2\\n3\\n'; fi ;;\n"
                 "  getwindowgeometry) touch \"$s/found\"; case \"$2\" in 1) g=22x22 ;; 2) g=420x520 ;; *) g=273x156 ;; esac\n"
                 "    printf 'Window %s\\n  Position: 0,0 (screen: 0)\\n  Geometry: %s\\n' \"$2\" \"$g\" ;;\n"
                 "  getwindowname) if [ \"$2\" = 2 ]; then echo 'Pair Lumiquill Device'; else echo 'Lumiquill Helper'; fi ;;\n"
                 "  getwindowfocus) echo 3 ;;\n"
                 "  key) shift; for k in \"$@\"; do echo \"$k\" >>\"$s/keys\"\n"
                 "      [ \"$(cat \"$s/enabled\" 2>/dev/null)\" = 1 ] || echo \"$k\" >>\"$s/early\"; done ;;\n"
                 "esac");
    writeProgram(tools.path() / "import",
                 "s='" + state + "'\n[ ! -e \"$s/closed\" ] || exit 1\ncat \"$s/focus\"; cat \"$s/enabled\" 2>/dev/null || echo 0");
    writeProgram(tools.path() / "xprop",
                 "if [ \"$2\" = 3 ] && [ \"$3\" = WM_TRANSIENT_FOR ]; then echo 'WM_TRANSIENT_FOR(WINDOW): window id # 0x2';"
                 " else echo \"$3:  not found.\"; fi");
    helper = startHelperAt(alert.path() / "home", ":99");
  }
  fs::path log() const { return logIn(alert.path() / "home"); }
  // A new alert state and a log that begins with this run's start, after `earlier` lines.
  void reset(const std::string& earlier = {}) {
    for (const char* file : {"keys", "early", "enabled", "pressed", "closed", "found"}) fs::remove(alert.path() / file);
    std::ofstream(alert.path() / "focus") << "Reject\n";
    std::ofstream(log()) << earlier << startLine(*helper);
  }
  // The stand-in helper: shows the alert (its log line first), runs `events` beside it (bash,
  // with `found` to wait until `allow` has found the helper's icon, `enable` to enable Allow,
  // `steps NAME...` to write steps' log lines at once and `close` to close the alert as another
  // party would), and handles each key `late` seconds after the one before it was handled: Tab
  // and Shift+Tab move the keyboard while Allow is enabled, Space and Return press where it is,
  // Escape presses Reject.
  std::unique_ptr<ChildProgram> startAlert(const std::string& late, const std::string& events) {
    const std::string script =
        "s='" + alert.path().string() + "'; log='" + log().string() + "'\n"
        "steps() { printf '2026-01-01T00:00:00.000Z <Default> [app.lumiquill.helper:Pairing] pairing.window sas=%s\\n'"
        " \"$@\" >>\"$log\"; }\n"
        "found() { while [ ! -e \"$s/found\" ]; do sleep 0.02; done; }\n"
        "enable() { echo 1 >\"$s/enabled\"; steps allow_enabled; }\n"
        "close() { touch \"$s/closed\"; }\n"
        "steps shown\n"
        "( " + events + " ) &\n"
        "n=0\n"
        "while [ ! -e \"$s/closed\" ]; do\n"
        "  if [ \"$(cat \"$s/keys\" 2>/dev/null | wc -l)\" -gt \"$n\" ]; then\n"
        "    sleep " + late + "; n=$((n + 1)); key=$(sed -n \"${n}p\" \"$s/keys\")\n"
        "    case $key in\n"
        "      Tab|shift+Tab) if [ \"$(cat \"$s/enabled\" 2>/dev/null)\" = 1 ]; then\n"
        "          if [ \"$(cat \"$s/focus\")\" = Reject ]; then echo Allow >\"$s/next\"; else echo Reject >\"$s/next\"; fi\n"
        "          mv \"$s/next\" \"$s/focus\"; fi ;;\n"
        "      space|Return) cp \"$s/focus\" \"$s/pressed\"; touch \"$s/closed\" ;;\n"
        "      Escape) echo Reject >\"$s/pressed\"; touch \"$s/closed\" ;;\n"
        "    esac\n"
        "  else sleep 0.02; fi\n"
        "done\n"
        "steps ended; wait";
    return std::make_unique<ChildProgram>(std::vector<std::string>{"bash", "-c", script},
                                          lq::testing::inheritedEnvironment(), scratch.path() / "alert");
  }
  bool logSays(const std::string& step) const {
    return lq::testing::readText(log()).find("pairing.window sas=" + step) != std::string::npos;
  }
  std::string read(const char* file) const { return lq::testing::readText(alert.path() / file); }

  TempDir alert;
  std::unique_ptr<ChildProgram> helper;
};

TEST_F(DriveHelperAllowTest, SpaceReachesAllowWheneverAllowIsEnabledAndHoweverLateTheHelperHandlesKeys) {
  struct Case {
    const char* name;
    const char* late;
    const char* events;
    bool enabledBeforeItStarts;
  };
  for (const Case& c : {Case{"enabled before it starts, keys handled at once", "0", "enable", true},
                        Case{"enabled before it starts, each key handled half a second late", "0.5", "enable", true},
                        Case{"enabled as it finds the helper", "0", "found; enable", false},
                        Case{"enabled 0.3 s later", "0", "found; sleep 0.3; enable", false},
                        Case{"enabled a second later", "0", "found; sleep 1; enable", false},
                        Case{"enabled two seconds later, each key handled half a second late", "0.5",
                             "found; sleep 2; enable", false},
                        Case{"enabled five seconds later", "0", "found; sleep 5; enable", false}}) {
    SCOPED_TRACE(c.name);
    reset();
    auto standIn = startAlert(c.late, c.events);
    if (c.enabledBeforeItStarts) {
      ASSERT_TRUE(lq::testing::eventually([&] { return logSays("allow_enabled"); }));
    }
    auto drive = startDriveHelper({"allow"});
    EXPECT_EQ(drive->waitForExit(60s), 0) << said();
    EXPECT_EQ(said(), "drive-helper: pressed Allow\n");
    EXPECT_EQ(read("pressed"), "Allow\n");
    EXPECT_EQ(read("early"), "") << "keys while Allow was disabled";
    EXPECT_EQ(standIn->waitForExit(10s), 0);
  }
}

// Only the alert that is open when `allow` starts, or else the next one, counts, and only its
// own log lines: an enabled Allow of an earlier run or an earlier alert is no reason to press.
// When the alert closes before Allow is enabled, or another alert with another code opens in
// its place, nothing is pressed.
TEST_F(DriveHelperAllowTest, OnlyTheAlertItFoundCountsAndWhenItEndsNothingIsPressed) {
  const std::string earlierAlert =
      logLine("Pairing", "pairing.window sas=shown") + logLine("Pairing", "pairing.window sas=allow_enabled");
  struct Case {
    const char* name;
    std::string earlierRun;
    std::string earlierInThisRun;
    const char* events;
    int status;
    std::string says;
  };
  for (const Case& c : std::vector<Case>{
           {"an earlier run's and an earlier alert's Allow were enabled",
            logLine("Startup", "helper_process_started product=x pid=1") + earlierAlert,
            earlierAlert + logLine("Pairing", "pairing.window sas=ended"), "found; sleep 1; enable", 0, "drive-helper: pressed Allow\n"},
           {"the alert closes before Allow is enabled", "", "", "found; sleep 1; close", 1,
            "drive-helper: the security-code alert closed before the App showed its code; nothing was pressed\n"},
           {"another alert opens in its place", "", "", "found; sleep 1; steps ended shown; sleep 1; enable", 1,
            "drive-helper: the security-code alert closed and another one opened, with a code of its own: compare "
            "that, then run this again\n"}}) {
    SCOPED_TRACE(c.name);
    reset(c.earlierRun);
    std::ofstream(log(), std::ios::app) << c.earlierInThisRun;
    auto standIn = startAlert("0", c.events);
    auto drive = startDriveHelper({"allow"});
    EXPECT_EQ(drive->waitForExit(60s), c.status) << said();
    EXPECT_EQ(said(), c.says);
    EXPECT_EQ(read("early"), "") << "keys while Allow was disabled";
    if (c.status != 0) {
      EXPECT_EQ(read("keys"), "");
      std::ofstream(alert.path() / "closed");  // the person answers it
    }
    EXPECT_EQ(standIn->waitForExit(10s), 0);
  }
}

// `switch-device` on the stand-in display: the helper shows the security-code sheet of its
// pairing window and, over it, the switch prompt (window 4, known by its role). Return goes to
// the prompt only, with the keyboard on it, and the command ends with the process it was given.
TEST_F(DriveHelperScriptTest, SwitchDeviceAnswersTheSwitchPromptOnlyAndEndsWithTheGivenProcess) {
  TempDir display;
  const std::string state = display.path().string();
  std::ofstream(display.path() / "windows") << "1\n2\n3\n4\n";
  writeProgram(tools.path() / "xdotool",
               "s='" + state + "'\n"
               "case \"$1\" in\n"
               "  search) cat \"$s/windows\" ;;\n"
               "  getwindowgeometry) case \"$2\" in 1) g=22x22 ;; 2) g=420x520 ;; *) g=273x156 ;; esac\n"
               "    printf 'Window %s\\n  Position: 0,0 (screen: 0)\\n  Geometry: %s\\n' \"$2\" \"$g\" ;;\n"
               "  getwindowname) if [ \"$2\" = 2 ]; then echo 'Pair Lumiquill Device'; else echo 'Lumiquill Helper'; fi ;;\n"
               "  windowfocus) echo \"${@: -1}\" >\"$s/focus\" ;;\n"
               "  getwindowfocus) cat \"$s/focus\" 2>/dev/null || echo 3 ;;\n"
               "  key) shift; for k in \"$@\"; do echo \"$(cat \"$s/focus\") $k\" >>\"$s/keys\"; done\n"
               "    if grep -qx '4 Return' \"$s/keys\"; then printf '1\\n2\\n3\\n' >\"$s/windows\"\n"
               "      echo 'wireless.selection switch=made suggestion=wireless' >>\"$s/home/.local/state/app.lumiquill.helper/helper.log\"; fi ;;\n"
               "esac");
  writeProgram(tools.path() / "xprop",
               "case \"$2 $3\" in\n"
               "  '3 WM_TRANSIENT_FOR') echo 'WM_TRANSIENT_FOR(WINDOW): window id # 0x2' ;;\n"
               "  '4 WM_WINDOW_ROLE') echo 'WM_WINDOW_ROLE(STRING) = \"lq.alert.switchInputDevice\"' ;;\n"
               "  *) echo \"$3:  not found.\" ;;\n"
               "esac");
  // The helper stand-in, with a home of its own and the log line of its start.
  fs::create_directories(display.path() / "home/.local/state/app.lumiquill.helper");
  std::vector<std::string> environment{"HOME=" + (display.path() / "home").string(), "DISPLAY=:99"};
  ChildProgram helper({helperPath().string(), "600"}, environment, scratch.path() / "helper");
  std::ofstream(display.path() / "home/.local/state/app.lumiquill.helper/helper.log")
      << "2026-01-01T00:00:00.000Z <Default> [app.lumiquill.helper:Startup] helper_process_started pid="
      << helper.pid() << "\n";
  ChildProgram until({"sleep", "600"}, lq::testing::inheritedEnvironment(), scratch.path() / "until");

  auto drive = startDriveHelper({"switch-device", std::to_string(until.pid())});
  ASSERT_TRUE(lq::testing::eventually([&] { return said().find("answered") != std::string::npos; }, 20s)) << said();
  EXPECT_EQ(said(),
            "drive-helper: answered \"Switch input device?\" with Switch Device: the App it kept waiting has input now\n");
  EXPECT_EQ(lq::testing::readText(display.path() / "keys"), "4 Return\n") << "one key, to the prompt, none to the security-code sheet";
  EXPECT_EQ(drive->waitForExit(500ms), -1) << "it goes on answering";
  until.signal(SIGTERM);
  until.waitForExit(5s);  // reaped: a process that has ended, not a zombie
  EXPECT_EQ(drive->waitForExit(10s), 0) << said();
}

}  // namespace
}  // namespace lq
