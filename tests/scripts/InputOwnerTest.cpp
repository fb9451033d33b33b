// The shell functions with which scripts/run finds out which helper of the user owns input
// (scripts/lib/input-owner.sh), driven over lock files in folders of the test's own and
// processes that take their flock as a helper does: the owner's pid comes from /proc/locks, and
// whether it runs on the script's private display from the environment it was started with.
// The functions run under the script's own shell options.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "input/HelperInputOwnershipLock.h"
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

constexpr const char* kLibrary = LQ_SCRIPTS_DIR "/lib/input-owner.sh";

// A process that holds an exclusive flock on each of `files`, taken by itself (so /proc/locks
// names its pid), then becomes `sleep` with only the given runtime directory and display in its
// environment, as a helper started on that display. `letGo()` drops the locks while it lives
// (as a restarting helper does before its successor takes them); `end()` ends it. The files are
// open close-on-exec here, so that no other program the test starts keeps a lock past `end()`;
// only the holder keeps them open as it becomes `sleep`.
class LockHolder {
 public:
  LockHolder(const std::vector<fs::path>& files, const std::string& runtimeDirectory, const std::string& display,
             bool privateDisplay = false) {
    for (const auto& file : files) descriptors_.push_back(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    std::string runtime = "XDG_RUNTIME_DIR=" + runtimeDirectory;
    std::string displayVariable = "DISPLAY=" + display;
    // As scripts/run marks the private display it starts a helper on.
    std::string privateVariable = "LQ_PRIVATE_DISPLAY=" + display;
    std::string program = "sleep";
    std::string seconds = "120";
    char* argv[] = {program.data(), seconds.data(), nullptr};
    char* envp[] = {runtime.data(), displayVariable.data(), privateDisplay ? privateVariable.data() : nullptr,
                    nullptr};
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      for (int fd : descriptors_)
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fcntl(fd, F_SETFD, 0) != 0) ::_exit(1);
      ::execve("/bin/sleep", argv, envp);
      ::_exit(127);
    }
    ::close(ready[1]);
    // The write end closes when the child has become `sleep`, holding the locks.
    char none;
    while (::read(ready[0], &none, 1) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
  }
  ~LockHolder() { end(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  pid_t pid() const { return pid_; }
  bool holds() const {
    int status;
    return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
  }
  void letGo() {
    for (int fd : descriptors_) ::flock(fd, LOCK_UN);
  }
  // The process ends, and with it its locks (this test's copies of the files go too).
  void end() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    for (int fd : descriptors_) ::close(fd);
    descriptors_.clear();
  }

 private:
  pid_t pid_ = -1;
  std::vector<int> descriptors_;
};

class InputOwnerScriptTest : public ::testing::Test {
 protected:
  TempDir temporaryRoot;
  TempDir runtimeRoot;
  TempDir scratch;
  // The runtime directory of the script's private display, and of some other display.
  const std::string ownDisplay = (scratch.path() / "private-runtime").string();
  const std::string otherDisplay = (scratch.path() / "other-runtime").string();

  // The lock file in each place a helper takes it, the folder made as the helper makes it.
  std::vector<fs::path> lockFiles() const {
    std::vector<fs::path> files;
    for (const auto& place : HelperInputOwnershipLock::defaultPlaces(runtimeRoot.path(), temporaryRoot.path())) {
      fs::create_directories(place.directory);
      fs::permissions(place.directory, fs::perms::owner_all, fs::perm_options::replace);
      files.push_back(place.directory / HelperInputOwnershipLock::fileName());
    }
    return files;
  }

  struct Answer {
    int status;
    std::string output;
  };
  // Runs `commands` after sourcing the library as scripts/run does, with the places below this
  // test's folders and `$own` naming the private display's runtime directory.
  Answer run(const std::string& commands) {
    ChildProgram shell = start(commands);
    const int status = shell.waitForExit(10s);
    return {status, output()};
  }
  ChildProgram start(const std::string& commands) {
    const std::string script =
        "set -euo pipefail; . \"$1\"; lq_temporary_root=$2; lq_runtime_root=$3; own=$4; " + commands;
    return ChildProgram({"bash", "-c", script, "bash", kLibrary, temporaryRoot.path().string(),
                         runtimeRoot.path().string(), ownDisplay},
                        lq::testing::inheritedEnvironment(), scratch.path() / "output");
  }
  std::string output() const { return lq::testing::readText(scratch.path() / "output"); }
};

TEST_F(InputOwnerScriptTest, WithNobodyHoldingTheLockNobodyOwnsInputAndNothingIsWaitedFor) {
  for (bool filesExist : {false, true}) {
    SCOPED_TRACE(filesExist ? "files left by earlier helpers" : "no files");
    if (filesExist)
      for (const auto& file : lockFiles()) std::ofstream(file) << "Lumiquill Helper";
    EXPECT_EQ(run("lq_input_owners; lq_refuse_when_input_owned; echo free").output, "free\n");
    EXPECT_EQ(run("lq_input_owner_elsewhere '' || echo none").output, "none\n");
    EXPECT_EQ(run("lq_wait_for_input_owner_on \"$own\" 0.05; echo done").output, "done\n");
  }
}

// The owner is found in either place, by its pid, once even when it holds both; a helper of
// another display is named on the terminal, with its display, and refused.
TEST_F(InputOwnerScriptTest, AnotherHelpersOwnershipIsFoundWithItsPidInEitherPlace) {
  const auto files = lockFiles();
  struct Case {
    const char* name;
    std::vector<fs::path> held;
  };
  for (const Case& c : std::vector<Case>{{"temporaryFolder", {files[0]}},
                                         {"runtimeDirectory", {files[1]}},
                                         {"both", files}}) {
    SCOPED_TRACE(c.name);
    LockHolder other(c.held, otherDisplay, ":77");
    ASSERT_TRUE(other.holds());
    const std::string pid = std::to_string(other.pid());
    EXPECT_EQ(run("lq_input_owners").output, pid + "\n");
    EXPECT_EQ(run("lq_input_owner_elsewhere \"$own\"").output, pid + "\n");
    EXPECT_EQ(run("lq_input_owner_elsewhere ''").output, pid + "\n") << "before a display exists, any owner";
    const Answer onOwn = run("lq_input_owner_on \"$own\"");
    EXPECT_NE(onOwn.status, 0);
    EXPECT_EQ(onOwn.output, "");
    const Answer refused = run("lq_refuse_when_input_owned || { echo \"status $?\"; exit 0; }");
    EXPECT_EQ(refused.output, "run: another Lumiquill Helper of this user already owns input (pid " + pid +
                                  ", display :77); quit it before starting another\nstatus 1\n");
  }
}

TEST_F(InputOwnerScriptTest, OnlyAnOwnerOfThePrivateDisplayIsWaitedFor) {
  const auto files = lockFiles();
  {
    LockHolder other(files, otherDisplay, ":77");
    ASSERT_TRUE(other.holds());
    EXPECT_EQ(run("lq_wait_for_input_owner_on \"$own\" 0.05; echo done").output, "done\n");
  }

  LockHolder own(files, ownDisplay, ":78");
  ASSERT_TRUE(own.holds());
  EXPECT_EQ(run("lq_input_owner_on \"$own\"").output, std::to_string(own.pid()) + "\n");
  ChildProgram waiter = start("lq_wait_for_input_owner_on \"$own\" 0.05; echo done");
  EXPECT_EQ(waiter.waitForExit(500ms), -1) << "still waiting while the display's helper owns input";
  own.end();
  EXPECT_EQ(waiter.waitForExit(10s), 0);
  EXPECT_EQ(output(), "done\n");
}

// A helper that restarts itself lets go of the lock, starts a new process that takes it, and
// ends only then: the wait goes on through the handover and ends with the new process. The
// whole handover can also fall between two looks of the wait: it finds nobody holding the lock,
// and before it asks whether the last owner still lives, the successor has taken the lock and
// the old process has ended. In that case the library's own look is wrapped so that the
// handover happens exactly there.
TEST_F(InputOwnerScriptTest, TheWaitGoesOnThroughARestartsHandoverAndEndsWithTheNewHelper) {
  const auto files = lockFiles();
  const std::string found = (scratch.path() / "found-nobody").string();
  const std::string go = (scratch.path() / "go-on").string();
  const std::string betweenTheLooks =
      "eval \"looked_$(declare -f lq_input_owner_on)\"; "
      "lq_input_owner_on() { if looked_lq_input_owner_on \"$@\"; then return 0; fi; "
      "  touch " + found + "; while [ ! -e " + go + " ]; do sleep 0.01; done; return 1; }; ";
  for (bool handoverBetweenTheLooks : {false, true}) {
    SCOPED_TRACE(handoverBetweenTheLooks ? "the handover between the wait's two looks" : "the handover as it comes");
    auto first = std::make_unique<LockHolder>(files, ownDisplay, ":78");
    ASSERT_TRUE(first->holds());
    ChildProgram waiter = start((handoverBetweenTheLooks ? betweenTheLooks : std::string()) +
                                "lq_wait_for_input_owner_on \"$own\" 0.05; echo done");
    EXPECT_EQ(waiter.waitForExit(300ms), -1);

    first->letGo();
    if (handoverBetweenTheLooks) {
      ASSERT_TRUE(lq::testing::eventually([&] { return fs::exists(found); }, 10s)) << "the wait found nobody";
    } else {
      EXPECT_EQ(run("lq_input_owners").output, "") << "nobody holds the lock during the handover";
      EXPECT_EQ(waiter.waitForExit(300ms), -1) << "the restarting helper still lives";
    }
    LockHolder second(files, ownDisplay, ":78");
    ASSERT_TRUE(second.holds());
    first.reset();
    if (handoverBetweenTheLooks) std::ofstream{go};
    EXPECT_EQ(waiter.waitForExit(500ms), -1) << "the new helper owns input";
    second.end();
    EXPECT_EQ(waiter.waitForExit(10s), 0);
    EXPECT_EQ(output(), "done\n");
  }
}

// scripts/run itself, in a tree of the test's own: its setup and build are stand-ins that note
// that they ran (the real build would replace a running helper's executable), the helper a
// stand-in that notes that it started, `xset` a stand-in that says whether the display answers,
// and the ownership library the real one with its places below the test's folders. Without a
// display it can reach, a second scripts/run refuses at once and touches nothing; on a display,
// the helper starts and says so itself.
class RunScriptTest : public InputOwnerScriptTest {
 protected:
  void SetUp() override {
    fs::create_directories(tree.path() / "scripts/lib");
    fs::create_directories(tree.path() / "build/src/app");
    fs::copy_file(LQ_SCRIPTS_DIR "/run", tree.path() / "scripts/run");
    fs::copy_file(kLibrary, tree.path() / "scripts/lib/input-owner.sh");
    std::ofstream(tree.path() / "scripts/lib/input-owner.sh", std::ios::app)
        << "lq_temporary_root=" << temporaryRoot.path().string() << "\n"
        << "lq_runtime_root=" << runtimeRoot.path().string() << "\n";
    const std::string notes = (scratch.path() / "notes").string();
    writeProgram(tree.path() / "scripts/setup", "echo setup >>" + notes);
    writeProgram(tree.path() / "scripts/build", "echo build >>" + notes);
    writeProgram(tree.path() / "build/src/app/lumiquill-helper", "echo helper started >>" + notes);
    writeProgram(reachable.path() / "xset", "exit 0");
    writeProgram(unreachable.path() / "xset", "exit 1");
  }
  static void writeProgram(const fs::path& file, const std::string& body) {
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(file, fs::perms::owner_all, fs::perm_options::replace);
  }
  // Runs the tree's scripts/run with DISPLAY as given (unset when empty) and `xset` from `bin`.
  Answer runScript(const std::string& display, const TempDir& bin) {
    std::vector<std::string> environment;
    for (const auto& variable : lq::testing::inheritedEnvironment())
      if (!variable.starts_with("DISPLAY=") && !variable.starts_with("PATH=")) environment.push_back(variable);
    if (!display.empty()) environment.push_back("DISPLAY=" + display);
    const char* path = std::getenv("PATH");
    environment.push_back("PATH=" + bin.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
    ChildProgram run({"bash", (tree.path() / "scripts/run").string()}, environment, scratch.path() / "output");
    return {run.waitForExit(10s), output()};
  }
  std::string notes() const { return lq::testing::readText(scratch.path() / "notes"); }

  TempDir tree;
  TempDir reachable;
  TempDir unreachable;
};

TEST_F(RunScriptTest, BesideAnotherHelperItRefusesBeforeSetupAndBuildUnlessTheHelperCanSayItOnADisplay) {
  struct Case {
    const char* name;
    bool ownerOnPrivateDisplay;
    std::string display;
    const TempDir* bin;
    bool refused;
  };
  for (const Case& c : {Case{"no display", false, "", &unreachable, true},
                        Case{"a display that does not answer", false, ":99", &unreachable, true},
                        Case{"the owner's desktop, which answers", false, ":77", &reachable, false},
                        Case{"the owner's private display, set in the shell", true, ":77", &reachable, true}}) {
    SCOPED_TRACE(c.name);
    LockHolder other(lockFiles(), otherDisplay, ":77", c.ownerOnPrivateDisplay);
    ASSERT_TRUE(other.holds());
    fs::remove(scratch.path() / "notes");
    const Answer answer = runScript(c.display, *c.bin);
    if (c.refused) {
      EXPECT_EQ(answer.status, 1) << answer.output;
      EXPECT_EQ(answer.output, "run: another Lumiquill Helper of this user already owns input (pid " +
                                   std::to_string(other.pid()) + ", display :77); quit it before starting another\n");
      EXPECT_EQ(notes(), "") << "neither set up nor built";
    } else {
      EXPECT_EQ(answer.status, 0) << answer.output;
      EXPECT_EQ(answer.output,
                "run: installing what is missing and building the helper and the test App (the first build takes "
                "a few minutes)\n");
      EXPECT_EQ(notes(), "setup\nbuild\nhelper started\n") << "the helper says it on the display";
    }
  }
}

}  // namespace
}  // namespace lq
