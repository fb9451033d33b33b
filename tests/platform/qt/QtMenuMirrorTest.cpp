// The Qt menu that mirrors a model menu: what it shows, that it follows every change in place,
// that choosing an entry reaches the model, and the will-open hooks.

#include <gtest/gtest.h>

#include "platform/qt/QtApplication.h"
#include "platform/qt/QtMenuMirror.h"
#include "platform/qt/testing/QtUiDriver.h"

namespace lq::qt {
namespace {

using namespace std::chrono_literals;
using ui::Menu;
using ui::MenuItem;
using ui::MenuItemState;

class QtMenuMirrorTest : public ::testing::Test {
 protected:
  void SetUp() override { QtApplication::ensure(); }

  std::shared_ptr<MenuItem> add(const std::shared_ptr<Menu>& menu, std::string title, std::string identifier,
                                bool withAction = true) {
    auto item = MenuItem::make(std::move(title));
    item->setIdentifier(std::move(identifier));
    if (withAction) item->setAction([this](MenuItem& sender) { chosen_.push_back(sender.identifier()); });
    menu->addItem(item);
    return item;
  }

  std::vector<std::string> chosen_;
};

TEST_F(QtMenuMirrorTest, ShowsEveryPropertyOfTheModel) {
  auto menu = Menu::make("Status");
  auto state = add(menu, "Running", "state", false);
  auto hiddenSeparator = MenuItem::separator();
  hiddenSeparator->setHidden(true);
  menu->addItem(hiddenSeparator);
  auto help = add(menu, "Help & Diagnostics", "help");
  help->setToolTip("Open the report");
  auto on = add(menu, "On", "on");
  on->setState(MenuItemState::on);
  auto mixed = add(menu, "Mixed", "mixed");
  mixed->setState(MenuItemState::mixed);
  auto disabled = add(menu, "Disabled", "disabled");
  disabled->setEnabled(false);
  menu->addItem(MenuItem::separator());
  auto quit = add(menu, "Quit Lumiquill Helper", "quit");
  quit->setKeyEquivalent("q");
  auto sub = Menu::make("Sub");
  auto parent = add(menu, "Parent", "parent", false);
  parent->setSubmenu(sub);
  add(sub, "Child", "child");

  QtMenuMirror mirror(menu);
  auto shown = mirror.describe();
  EXPECT_EQ(shown.title, "Status");
  EXPECT_TRUE(shown.toolTipsVisible);
  EXPECT_EQ(shown.visibleTexts(), (std::vector<std::string>{"Running", "Help && Diagnostics", "On", "Mixed", "Disabled",
                                                            "-", "Quit Lumiquill Helper", "Parent"}));
  // Without an action an item of an automatically enabling menu is disabled; a submenu enables.
  EXPECT_FALSE(shown.find("state")->enabled);
  EXPECT_TRUE(shown.find("help")->enabled);
  EXPECT_FALSE(shown.find("disabled")->enabled);
  EXPECT_TRUE(shown.find("parent")->enabled);
  EXPECT_EQ(shown.find("help")->toolTip, "Open the report");
  // On is checked; off shows no mark; mixed shows the dash icon.
  EXPECT_TRUE(shown.find("on")->checkable && shown.find("on")->checked);
  EXPECT_FALSE(shown.find("help")->checkable);
  EXPECT_FALSE(shown.find("mixed")->checked);
  EXPECT_TRUE(shown.find("mixed")->hasIcon);
  EXPECT_FALSE(shown.find("on")->hasIcon);
  EXPECT_EQ(shown.find("quit")->shortcut, "Ctrl+Q");
  EXPECT_EQ(shown.find("help")->shortcut, "");
  ASSERT_TRUE(shown.find("parent")->submenu);
  // Qt titles a submenu with its entry's text.
  EXPECT_EQ(shown.find("parent")->submenu->title, "Parent");
  EXPECT_EQ(shown.find("parent")->submenu->visibleTexts(), std::vector<std::string>{"Child"});
}

TEST_F(QtMenuMirrorTest, FollowsChangesInPlace) {
  auto menu = Menu::make();
  auto first = add(menu, "First", "first");
  auto second = add(menu, "Second", "second");
  QtMenuMirror mirror(menu);
  const void* firstAction = mirror.describe().find("first")->nativeAction;

  first->setTitle("Renamed");
  first->setHidden(true);
  second->setState(MenuItemState::on);
  auto inserted = MenuItem::make("Inserted");
  inserted->setIdentifier("inserted");
  menu->insertItemAfter(inserted, *first);
  auto shown = mirror.describe();
  EXPECT_EQ(shown.find("first")->nativeAction, firstAction);
  EXPECT_EQ(shown.find("first")->text, "Renamed");
  EXPECT_FALSE(shown.find("first")->visible);
  EXPECT_TRUE(shown.find("second")->checked);
  std::vector<std::string> order;
  for (const auto& a : shown.actions) order.push_back(a.objectName);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "inserted", "second"}));

  menu->removeItem(*first);
  EXPECT_EQ(mirror.describe().find("first"), nullptr);

  // A replaced submenu gets a new Qt menu; the entry keeps its action.
  auto holder = add(menu, "Holder", "holder", false);
  holder->setSubmenu(Menu::make("A"));
  auto before = *mirror.describe().find("holder");
  holder->setSubmenu(Menu::make("B"));
  auto after = *mirror.describe().find("holder");
  EXPECT_EQ(before.nativeAction, after.nativeAction);
  EXPECT_NE(before.nativeSubmenu, after.nativeSubmenu);
  EXPECT_EQ(after.text, "Holder");
}

TEST_F(QtMenuMirrorTest, ChoosingAnEntryRunsTheModelsActionAndTheModelKeepsItsState) {
  auto menu = Menu::make();
  auto toggle = add(menu, "Toggle", "toggle");
  toggle->setState(MenuItemState::on);
  QtMenuMirror mirror(menu);
  // The model's action changes nothing: Qt's own flip of the check mark is undone.
  EXPECT_TRUE(mirror.trigger("toggle"));
  EXPECT_EQ(chosen_, std::vector<std::string>{"toggle"});
  EXPECT_TRUE(mirror.describe().find("toggle")->checked);

  auto disabled = add(menu, "Disabled", "disabled");
  disabled->setEnabled(false);
  mirror.trigger("disabled");
  EXPECT_EQ(chosen_.size(), 1u);
}

TEST_F(QtMenuMirrorTest, AnEntryRemovedByItsOwnActionIsDeletedAfterItsSignal) {
  auto menu = Menu::make();
  auto self = MenuItem::make("Remove me");
  self->setIdentifier("self");
  std::weak_ptr<Menu> weakMenu = menu;
  self->setAction([weakMenu](MenuItem& sender) {
    if (auto m = weakMenu.lock()) m->removeItem(sender);
  });
  menu->addItem(self);
  // A submenu replaced by its own entry's action (as the language menu does).
  auto languages = add(menu, "Language", "language", false);
  auto rebuild = [languages](auto& rebuildRef) -> void {
    auto sub = Menu::make();
    auto entry = MenuItem::make("Entry");
    entry->setIdentifier("entry");
    entry->setAction([languages, &rebuildRef](MenuItem&) { rebuildRef(rebuildRef); });
    sub->addItem(entry);
    languages->setSubmenu(sub);
  };
  rebuild(rebuild);
  QtMenuMirror mirror(menu);
  EXPECT_TRUE(mirror.trigger("self"));
  EXPECT_EQ(mirror.describe().find("self"), nullptr);
  EXPECT_TRUE(mirror.trigger("entry"));
  EXPECT_TRUE(mirror.trigger("entry"));
  testing::processEventsFor(10ms);  // the deferred deletions
  EXPECT_NE(mirror.describe().find("entry"), nullptr);
}

TEST_F(QtMenuMirrorTest, OpeningAMenuRunsOnlyItsOwnWillOpenHandler) {
  auto menu = Menu::make();
  auto row = add(menu, "Before", "row");
  auto sub = Menu::make();
  add(sub, "Child", "child");
  auto parent = add(menu, "Parent", "parent", false);
  parent->setSubmenu(sub);
  int rootOpened = 0, subOpened = 0;
  menu->setWillOpenHandler([&] {
    ++rootOpened;
    row->setTitle("Refreshed");
  });
  sub->setWillOpenHandler([&] { ++subOpened; });
  QtMenuMirror mirror(menu);

  mirror.popup(10, 10);
  EXPECT_TRUE(testing::processEventsUntil([&] { return mirror.isOpen(); }, 2s));
  EXPECT_EQ(rootOpened, 1);
  EXPECT_EQ(mirror.describe().find("row")->text, "Refreshed");
  EXPECT_TRUE(mirror.openSubmenu("parent"));
  testing::processEventsFor(10ms);
  EXPECT_EQ(subOpened, 1);
  EXPECT_EQ(rootOpened, 1);
  mirror.close();
}

}  // namespace
}  // namespace lq::qt
