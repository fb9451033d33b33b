// Launch at login as an XDG autostart entry on a temporary configuration directory: where the
// entry goes, what it holds, awkward program paths quoted and read back, entries that are not
// ours, and the menu switch with its alerts (including approval, which only a fake service
// can ask for on this platform).

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "ShellTestSupport.h"
#include "app/HelperLoginItem.h"
#include "app/HelperLoginItemMenuController.h"
#include "localization/HelperLocalization.h"
#include "platform/AtomicFile.h"
#include "platform/ui/testing/FakeUserInterface.h"
#include "support/TempDir.h"

namespace lq {
namespace {

using Status = HelperLoginItemStatus;
using Kind = HelperLoginItemError::Kind;

const std::string kLabel = "app.lumiquill.helper.login";

std::string read(const std::filesystem::path& path) {
  auto bytes = readWholeFile(path);
  return bytes ? std::string(asText(*bytes)) : std::string();
}

void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnvironment() {
    if (previous_)
      ::setenv(name_, previous_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

class HelperLoginItemTest : public ::testing::Test {
 protected:
  HelperLoginAutostartEntry entry(std::filesystem::path executable = "/opt/lumiquill/lumiquill-helper") {
    return HelperLoginAutostartEntry(std::move(executable), path_, kLabel, "Lumiquill Helper");
  }

  testing::TempDir config_;
  std::filesystem::path path_ = config_.path() / "autostart" / (kLabel + ".desktop");
};

TEST_F(HelperLoginItemTest, TheEntryLivesInTheConfigurationHomesAutostartFolder) {
  {
    ScopedEnvironment xdg("XDG_CONFIG_HOME", "/custom/config");
    EXPECT_EQ(HelperLoginAutostartEntry::defaultEntryPath(kLabel),
              "/custom/config/autostart/app.lumiquill.helper.login.desktop");
  }
  ScopedEnvironment home("HOME", "/home/someone");
  for (const char* value : {static_cast<const char*>(nullptr), "relative/config", ""}) {
    ScopedEnvironment xdg("XDG_CONFIG_HOME", value);
    EXPECT_EQ(HelperLoginAutostartEntry::defaultEntryPath(kLabel),
              "/home/someone/.config/autostart/app.lumiquill.helper.login.desktop");
  }
  ScopedEnvironment xdg("XDG_CONFIG_HOME", config_.path().c_str());
  auto own = HelperLoginAutostartEntry::forThisProcess();
  EXPECT_EQ(own.label(), kLabel);
  EXPECT_EQ(own.entryPath(), path_);
  EXPECT_TRUE(own.executable().is_absolute());
}

TEST_F(HelperLoginItemTest, EnablingWritesOurEntryAndDisablingRemovesIt) {
  auto item = entry();
  EXPECT_EQ(item.status(), Status::disabled);
  ASSERT_TRUE(item.setEnabled(true));
  EXPECT_EQ(item.status(), Status::enabled);
  EXPECT_EQ(read(path_),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Lumiquill Helper\n"
            "Exec=\"/opt/lumiquill/lumiquill-helper\"\n"
            "X-Lumiquill-Login-Label=app.lumiquill.helper.login\n");
  EXPECT_EQ(std::filesystem::status(path_).permissions() & std::filesystem::perms::all, std::filesystem::perms(0644));
  ASSERT_TRUE(item.setEnabled(true));  // ours: replaced
  ASSERT_TRUE(item.setEnabled(false));
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_EQ(item.status(), Status::disabled);
  EXPECT_TRUE(item.setEnabled(false));  // nothing there: nothing to do
}

TEST_F(HelperLoginItemTest, AwkwardProgramPathsAreQuotedAndReadBack) {
  const std::string paths[] = {
      "/opt/Lumiquill Helper/bin/lumiquill-helper",
      "/home/a \"quoted\" user/lumiquill-helper",
      "/home/$HOME/`date`/lumiquill-helper",
      "/home/back\\slash/100%/lumiquill-helper",
      "/home/tab\there/new\nline/lumiquill-helper",
      "/home/ leading/ünïcødé 日本/lumiquill-helper",
      "/home/semi;colon/#hash/(paren)/it's/lumiquill-helper",
  };
  for (const auto& path : paths) {
    auto item = entry(path);
    ASSERT_TRUE(item.setEnabled(true)) << path;
    auto found = item.existing();
    ASSERT_TRUE(found && *found) << path;
    auto arguments = desktop_entry::parseExec((**found).at("Exec"));
    ASSERT_TRUE(arguments) << path;
    EXPECT_EQ(*arguments, std::vector<std::string>{path});
    EXPECT_EQ(item.status(), Status::enabled) << path;
    // One line per key: nothing in the path breaks the file's lines.
    auto text = read(path_);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << path;
  }
  // The quoting rules, written out: quotes, backslash, dollar and backtick escaped inside
  // double quotes, percent doubled, and then the value's own escaping of the backslash.
  EXPECT_EQ(desktop_entry::quoteExecArgument("/a \"b\" $c `d` \\e 5%"), R"("/a \"b\" \$c \`d\` \\e 5%%")");
  EXPECT_EQ(desktop_entry::escapeValue(desktop_entry::quoteExecArgument("/x\\y")), R"("/x\\\\y")");
  EXPECT_FALSE(desktop_entry::parseExec("\"unterminated"));
  EXPECT_FALSE(desktop_entry::parseExec("/bin/helper %u"));
  EXPECT_EQ(*desktop_entry::parseExec("/bin/helper --x \"a b\""),
            (std::vector<std::string>{"/bin/helper", "--x", "a b"}));
}

TEST_F(HelperLoginItemTest, OurEntryReadsAsOffWhenHiddenOrForAnotherProgramAndIsThenRewritten) {
  const std::string ours = "X-Lumiquill-Login-Label=" + kLabel + "\n";
  const std::string cases[] = {
      "[Desktop Entry]\nType=Application\nExec=\"/opt/lumiquill/lumiquill-helper\"\nHidden=true\n" + ours,
      "[Desktop Entry]\nType=Application\nExec=\"/old/place/lumiquill-helper\"\n" + ours,
      "[Desktop Entry]\nType=Application\nExec=/opt/lumiquill/lumiquill-helper --flag\n" + ours,
      "[Desktop Entry]\nType=Application\n" + ours,
  };
  for (const auto& text : cases) {
    write(path_, text);
    auto item = entry();
    EXPECT_EQ(item.status(), Status::disabled) << text;
    ASSERT_TRUE(item.setEnabled(true));
    EXPECT_EQ(item.status(), Status::enabled);
  }
  // Written by hand in another quoting that means the same: on.
  write(path_, "# by hand\n[Desktop Entry]\nExec = /opt/lumiquill/lumiquill-helper\n" + ours + "[Other]\nx=y\n");
  EXPECT_EQ(entry().status(), Status::enabled);
}

TEST_F(HelperLoginItemTest, AFileThatIsNotOursIsNeverTouched) {
  const std::string cases[] = {
      "[Desktop Entry]\nType=Application\nExec=/usr/bin/other\n",
      "[Desktop Entry]\nExec=/opt/lumiquill/lumiquill-helper\nX-Lumiquill-Login-Label=other.label\n",
      "not a desktop entry at all",
      "[Desktop Entry]\nName=bad \\q escape\nX-Lumiquill-Login-Label=" + kLabel + "\n",
      "",
  };
  for (const auto& text : cases) {
    write(path_, text);
    auto item = entry();
    EXPECT_EQ(item.status(), Status::disabled) << text;
    auto enabling = item.setEnabled(true);
    ASSERT_FALSE(enabling) << text;
    EXPECT_EQ(enabling.error().kind, Kind::foreignFile);
    auto disabling = item.setEnabled(false);
    ASSERT_FALSE(disabling);
    EXPECT_EQ(disabling.error().kind, Kind::foreignFile);
    EXPECT_EQ(read(path_), text);
  }
}

// A dotfile manager keeps the entry elsewhere and links it into the autostart folder: the user's
// own link is read through (so the switch shows what it says), and never changed: no change
// replaces the link or writes through it, and the failure names the link and where it points.
TEST_F(HelperLoginItemTest, TheUsersOwnLinkIsReadThroughButNeverChanged) {
  const auto dotfiles = config_.path() / "dotfiles";
  const std::string ours = entry().contents();
  const std::string foreign = "[Desktop Entry]\nExec=/usr/bin/other\n";
  struct Case {
    const char* name;
    std::string target;  // the file the link leads to; empty: none (a dangling link)
    bool relative;
    Status status;
  };
  const Case cases[] = {
      {"our entry", ours, false, Status::enabled},
      {"our entry, relative link", ours, true, Status::enabled},
      {"our entry, hidden", ours + "Hidden=true\n", false, Status::disabled},
      {"another program's entry", foreign, false, Status::disabled},
      {"dangling", "", false, Status::disabled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(config_.path() / "autostart");
    std::filesystem::remove_all(dotfiles);
    std::filesystem::create_directories(path_.parent_path());
    const auto target = dotfiles / "autostart.desktop";
    if (!c.target.empty()) write(target, c.target);
    const auto link = c.relative ? std::filesystem::path("../dotfiles/autostart.desktop") : target;
    std::filesystem::create_symlink(link, path_);

    auto item = entry();
    EXPECT_EQ(item.status(), c.status);
    for (bool enable : {true, false}) {
      auto result = item.setEnabled(enable);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, Kind::linkedEntry);
      EXPECT_EQ(result.error().entry, path_);
      EXPECT_EQ(result.error().linkTarget, link);
      EXPECT_TRUE(result.error().isEntryKept());
    }
    EXPECT_TRUE(std::filesystem::is_symlink(path_));
    EXPECT_EQ(std::filesystem::read_symlink(path_), link);
    if (!c.target.empty()) {
      EXPECT_EQ(read(target), c.target);
    }
  }
}

// A link is followed only where nobody but the user could have put it: in an autostart folder
// that others may write to it reads as off (and is still never changed).
TEST_F(HelperLoginItemTest, ALinkInAFolderOthersMayWriteIsNotFollowed) {
  write(config_.path() / "dotfiles" / "entry.desktop", entry().contents());
  std::filesystem::create_directories(path_.parent_path());
  std::filesystem::create_symlink(config_.path() / "dotfiles" / "entry.desktop", path_);
  ASSERT_EQ(entry().status(), Status::enabled);
  std::filesystem::permissions(path_.parent_path(), std::filesystem::perms(0777));
  EXPECT_EQ(entry().status(), Status::disabled);
  auto found = entry().existing();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), (HelperLoginItemError{Kind::unreadable, ELOOP}));
  EXPECT_EQ(entry().setEnabled(false).error().kind, Kind::linkedEntry);
}

// Another user's link in the folder is not followed either (making one needs root).
TEST_F(HelperLoginItemTest, AnotherUsersLinkIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a link of another user";
  write(config_.path() / "dotfiles" / "entry.desktop", entry().contents());
  std::filesystem::create_directories(path_.parent_path());
  std::filesystem::create_symlink(config_.path() / "dotfiles" / "entry.desktop", path_);
  ASSERT_EQ(::lchown(path_.c_str(), 4242, 4242), 0);
  EXPECT_EQ(entry().status(), Status::disabled);
  EXPECT_EQ(entry().setEnabled(true).error().kind, Kind::linkedEntry);
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
}

TEST_F(HelperLoginItemTest, AFolderThatCannotBeMadeFailsTheChange) {
  write(config_.path() / "autostart", "a file where the folder belongs");
  auto result = entry().setEnabled(true);
  ASSERT_FALSE(result);
}

class ScriptedLoginService final : public HelperLoginItemManaging {
 public:
  HelperLoginItemStatus status() const override { return current; }
  Result<void, HelperLoginItemError> setEnabled(bool enabled) override {
    calls.push_back(enabled);
    if (fail) return HelperLoginItemError{Kind::writeFailed, 5};
    current = enabled ? afterEnable : HelperLoginItemStatus::disabled;
    return {};
  }
  HelperLoginItemStatus current = HelperLoginItemStatus::disabled;
  HelperLoginItemStatus afterEnable = HelperLoginItemStatus::enabled;
  bool fail = false;
  std::vector<bool> calls;
};

class HelperLoginItemMenuControllerTest : public ::testing::Test {
 protected:
  std::shared_ptr<HelperLoginItemMenuController> make() {
    return HelperLoginItemMenuController::make(service_, alerts_, [this] { ++openedSettings_; });
  }
  testing::ShellScope shell_;
  std::shared_ptr<ScriptedLoginService> service_ = std::make_shared<ScriptedLoginService>();
  std::shared_ptr<ui::testing::FakeAlertPresenter> alerts_ = std::make_shared<ui::testing::FakeAlertPresenter>();
  int openedSettings_ = 0;
};

TEST_F(HelperLoginItemMenuControllerTest, TheSwitchShowsTheServiceAndTogglesIt) {
  auto controller = make();
  const auto& item = *controller->item();
  EXPECT_EQ(item.identifier(), "LumiquillLaunchAtLogin");
  EXPECT_EQ(item.title(), "Launch at Login");
  EXPECT_EQ(item.state(), ui::MenuItemState::off);
  EXPECT_EQ(item.toolTip(), "");
  EXPECT_TRUE(controller->item()->performAction());
  EXPECT_EQ(item.state(), ui::MenuItemState::on);
  EXPECT_TRUE(controller->item()->performAction());
  EXPECT_EQ(item.state(), ui::MenuItemState::off);
  EXPECT_EQ(service_->calls, (std::vector<bool>{true, false}));
  EXPECT_TRUE(alerts_->presented().empty());

  shell_.select("de");
  controller->refresh();
  EXPECT_EQ(item.title(), "Beim Anmelden starten");
}

TEST_F(HelperLoginItemMenuControllerTest, WaitingForApprovalShowsMixedAndTogglingTurnsItOff) {
  service_->current = HelperLoginItemStatus::requiresApproval;
  auto controller = make();
  EXPECT_EQ(controller->item()->state(), ui::MenuItemState::mixed);
  EXPECT_EQ(controller->item()->toolTip(), "Allow Lumiquill Helper in System Settings → General → Login Items.");
  controller->toggle();
  EXPECT_EQ(service_->calls, std::vector<bool>{false});
  EXPECT_EQ(controller->item()->state(), ui::MenuItemState::off);
  EXPECT_EQ(controller->item()->toolTip(), "");
}

TEST_F(HelperLoginItemMenuControllerTest, AnEnableThatNeedsApprovalAsksWithTwoButtons) {
  service_->afterEnable = HelperLoginItemStatus::requiresApproval;
  auto controller = make();
  alerts_->scriptButton(0);
  controller->toggle();
  ASSERT_EQ(alerts_->presented().size(), 1u);
  const auto& alert = alerts_->last().alert;
  EXPECT_EQ(alert.message, "Allow Lumiquill Helper in System Settings → General → Login Items.");
  EXPECT_EQ(alert.informativeText, "");
  ASSERT_EQ(alert.buttons.size(), 2u);
  EXPECT_EQ(alert.buttons[0].title, "Open System Settings");
  EXPECT_EQ(alert.buttons[1].title, "OK");
  EXPECT_EQ(openedSettings_, 1);
  EXPECT_EQ(controller->item()->state(), ui::MenuItemState::mixed);

  // "OK" opens nothing.
  service_->current = HelperLoginItemStatus::disabled;
  alerts_->scriptButton(1);
  controller->toggle();
  EXPECT_EQ(openedSettings_, 1);
}

TEST_F(HelperLoginItemMenuControllerTest, AFailedChangeSaysSoWithOneButton) {
  service_->fail = true;
  auto controller = make();
  controller->toggle();
  ASSERT_EQ(alerts_->presented().size(), 1u);
  EXPECT_EQ(alerts_->last().alert.message, "Could not change Launch at Login. Please try again.");
  ASSERT_EQ(alerts_->last().alert.buttons.size(), 1u);
  EXPECT_EQ(alerts_->last().alert.buttons[0].title, "OK");
  EXPECT_EQ(controller->item()->state(), ui::MenuItemState::off);
}

// An entry the helper leaves as it is gets its own alert, naming the file (and for a link where
// it points), in place of the generic "try again" that could never succeed.
TEST_F(HelperLoginItemMenuControllerTest, AnEntryTheHelperKeepsIsExplainedNotReportedAsAFailure) {
  testing::TempDir config;
  auto path = config.path() / "autostart" / (kLabel + ".desktop");
  auto target = config.path() / "dotfiles" / "lumiquill.desktop";
  const HelperLoginAutostartEntry real("/opt/lumiquill/lumiquill-helper", path, kLabel, "Lumiquill Helper");
  struct Case {
    const char* name;
    const char* language;
    std::function<void()> makeEntry;
    std::string message;
    std::string explanation;
    ui::MenuItemState state;
  };
  const Case cases[] = {
      {"foreign file", "en", [&] { write(path, "[Desktop Entry]\nExec=/usr/bin/other\n"); },
       "Launch at Login Cannot Be Changed Here",
       "“" + path.string() +
           "” was not written by Lumiquill Helper, so the helper leaves it as it is. To change Launch at Login, edit "
           "or remove that file yourself.",
       ui::MenuItemState::off},
      {"own link", "en",
       [&] {
         write(target, real.contents());
         std::filesystem::create_directories(path.parent_path());
         std::filesystem::create_symlink(target, path);
       },
       "Launch at Login Cannot Be Changed Here",
       "“" + path.string() + "” is a link to “" + target.string() +
           "”, kept by you or one of your tools. Lumiquill Helper reads it but does not change it. To change Launch "
           "at Login, edit or remove that file yourself.",
       ui::MenuItemState::on},
      {"own link, German", "de",
       [&] {
         write(target, real.contents());
         std::filesystem::create_directories(path.parent_path());
         std::filesystem::create_symlink(target, path);
       },
       "„Beim Anmelden starten“ kann hier nicht geändert werden",
       "„" + path.string() + "“ ist ein Link auf „" + target.string() +
           "“, den Sie oder eines Ihrer Werkzeuge pflegen. Lumiquill Helper liest ihn, ändert ihn aber nicht. Um "
           "„Beim Anmelden starten“ zu ändern, bearbeiten oder entfernen Sie diese Datei selbst.",
       ui::MenuItemState::on},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(config.path() / "autostart");
    std::filesystem::remove_all(config.path() / "dotfiles");
    c.makeEntry();
    shell_.select(c.language);
    auto alerts = std::make_shared<ui::testing::FakeAlertPresenter>();
    auto controller = HelperLoginItemMenuController::make(std::make_shared<HelperLoginItemService>(real), alerts);
    EXPECT_EQ(controller->item()->state(), c.state);
    controller->toggle();
    ASSERT_EQ(alerts->presented().size(), 1u);
    const auto& alert = alerts->last().alert;
    EXPECT_EQ(alert.message, c.message);
    EXPECT_EQ(alert.informativeText, c.explanation);
    EXPECT_EQ(alert.style, ui::AlertStyle::warning);
    ASSERT_EQ(alert.buttons.size(), 1u);
    EXPECT_EQ(alert.buttons[0].title, HelperLocalization::text("ok", c.language));
    EXPECT_EQ(controller->item()->state(), c.state);
  }
  EXPECT_EQ(read(target), real.contents());
}

}  // namespace
}  // namespace lq
