// Launch at login as an XDG autostart entry on a temporary configuration directory: where the
// entry goes, what it holds, awkward program paths quoted and read back, entries that are not
// ours, and the menu switch with its alerts (including approval, which only a fake service
// can ask for on this platform).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "ShellTestSupport.h"
#include "app/HelperLoginItem.h"
#include "app/HelperLoginItemMenuController.h"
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
  // A link in its place is not followed.
  std::filesystem::remove(path_);
  write(config_.path() / "target.desktop", entry().contents());
  std::filesystem::create_symlink(config_.path() / "target.desktop", path_);
  EXPECT_EQ(entry().status(), Status::disabled);
  EXPECT_FALSE(entry().setEnabled(false));
  EXPECT_TRUE(std::filesystem::exists(config_.path() / "target.desktop"));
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

TEST_F(HelperLoginItemMenuControllerTest, TheRealServiceOnAForeignFileFailsAndLeavesIt) {
  testing::TempDir config;
  auto path = config.path() / "autostart" / (kLabel + ".desktop");
  write(path, "[Desktop Entry]\nExec=/usr/bin/other\n");
  auto service = std::make_shared<HelperLoginItemService>(
      HelperLoginAutostartEntry("/opt/lumiquill/lumiquill-helper", path, kLabel, "Lumiquill Helper"));
  auto controller = HelperLoginItemMenuController::make(service, alerts_);
  controller->toggle();
  EXPECT_EQ(alerts_->last().alert.message, "Could not change Launch at Login. Please try again.");
  EXPECT_EQ(read(path), "[Desktop Entry]\nExec=/usr/bin/other\n");
}

}  // namespace
}  // namespace lq
