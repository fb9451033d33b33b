#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/Menu.h"

namespace lq::ui {
namespace {

std::vector<std::string> titles(const Menu& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu.items()) out.push_back(item->isSeparator() ? "-" : item->title());
  return out;
}

TEST(Menu, InsertsAfterAnAnchorAndRemoves) {
  auto menu = Menu::make("Main");
  auto a = MenuItem::make("A");
  auto c = MenuItem::make("C");
  menu->addItem(a);
  menu->addItem(MenuItem::separator());
  menu->addItem(c);

  EXPECT_TRUE(menu->insertItemAfter(MenuItem::make("B"), *a));
  EXPECT_EQ(titles(*menu), (std::vector<std::string>{"A", "B", "-", "C"}));
  EXPECT_TRUE(menu->insertItemAfter(MenuItem::make("D"), *c));
  EXPECT_EQ(titles(*menu), (std::vector<std::string>{"A", "B", "-", "C", "D"}));

  auto stranger = MenuItem::make("X");
  EXPECT_FALSE(menu->insertItemAfter(MenuItem::make("Y"), *stranger));
  EXPECT_FALSE(menu->removeItem(*stranger));
  EXPECT_EQ(menu->size(), 5u);

  EXPECT_TRUE(menu->removeItem(*a));
  EXPECT_EQ(a->menu(), nullptr);
  EXPECT_EQ(titles(*menu), (std::vector<std::string>{"B", "-", "C", "D"}));
  EXPECT_EQ(menu->indexOf(*c), 2);
  EXPECT_EQ(menu->indexOf(*a), -1);
  EXPECT_EQ(c->menu(), menu);
}

TEST(Menu, AnItemBelongsToOneMenuAtATime) {
  auto first = Menu::make();
  auto second = Menu::make();
  auto item = MenuItem::make("Item");
  first->addItem(item);
  first->addItem(MenuItem::make("Other"));
  second->addItem(item);
  EXPECT_EQ(titles(*first), (std::vector<std::string>{"Other"}));
  EXPECT_EQ(item->menu(), second);

  // Moving within one menu: after an anchor that follows it.
  auto tail = MenuItem::make("Tail");
  second->addItem(tail);
  EXPECT_TRUE(second->insertItemAfter(item, *tail));
  EXPECT_EQ(titles(*second), (std::vector<std::string>{"Tail", "Item"}));
  EXPECT_FALSE(second->insertItemAfter(item, *item));
}

TEST(Menu, ObserverSeesEveryVisibleChangeOnce) {
  auto menu = Menu::make();
  int changes = 0;
  menu->setObserver([&] { ++changes; });
  auto item = MenuItem::make("Title");
  menu->addItem(item);
  EXPECT_EQ(changes, 1);
  item->setTitle("Title");  // unchanged: nothing to mirror
  item->setState(MenuItemState::off);
  EXPECT_EQ(changes, 1);
  item->setTitle("New");
  item->setState(MenuItemState::mixed);
  item->setHidden(true);
  item->setToolTip("tip");
  item->setImage("globe", "Choose language");
  EXPECT_EQ(changes, 6);

  // Items of a submenu report to the submenu's observer, not to the parent menu's.
  auto sub = Menu::make();
  item->setSubmenu(sub);
  EXPECT_EQ(changes, 7);
  int subChanges = 0;
  sub->setObserver([&] { ++subChanges; });
  auto child = MenuItem::make("Child");
  sub->addItem(child);
  child->setEnabled(false);
  EXPECT_EQ(subChanges, 2);
  EXPECT_EQ(changes, 7);

  menu->removeAllItems();
  EXPECT_EQ(changes, 8);
  item->setTitle("Detached");  // no longer in the menu
  EXPECT_EQ(changes, 8);
}

TEST(Menu, EnablingFollowsTheFlagAndAutomaticEnabling) {
  auto menu = Menu::make();
  auto plain = MenuItem::make("No action");
  auto actionable = MenuItem::make("Action");
  actionable->setAction([](MenuItem&) {});
  auto parent = MenuItem::make("Parent");
  parent->setSubmenu(Menu::make());
  auto separator = MenuItem::separator();
  for (const auto& item : {plain, actionable, parent, separator}) menu->addItem(item);

  ASSERT_TRUE(menu->autoenablesItems());
  EXPECT_FALSE(plain->isEffectivelyEnabled());
  EXPECT_TRUE(actionable->isEffectivelyEnabled());
  EXPECT_TRUE(parent->isEffectivelyEnabled());
  EXPECT_FALSE(separator->isEffectivelyEnabled());

  menu->setAutoenablesItems(false);
  EXPECT_TRUE(plain->isEffectivelyEnabled());
  actionable->setEnabled(false);
  EXPECT_FALSE(actionable->isEffectivelyEnabled());
  EXPECT_FALSE(separator->isEffectivelyEnabled());
}

TEST(Menu, PerformActionRunsOnlyForChoosableItemsAndSurvivesItsMenu) {
  auto holder = std::make_shared<std::shared_ptr<Menu>>(Menu::make());
  auto item = MenuItem::make("Pick");
  std::weak_ptr<MenuItem> weakItem = item;
  int runs = 0;
  std::string seenTitle;
  item->setRepresentedValue(std::string("fr"));
  item->setAction([&, holder](MenuItem& sender) {
    ++runs;
    holder->reset();  // the action replaces the menu that holds the item
    seenTitle = sender.title();
    EXPECT_EQ(std::any_cast<std::string>(sender.representedValue()), "fr");
  });
  (*holder)->addItem(std::move(item));

  auto itemRef = weakItem.lock();
  itemRef->setEnabled(false);
  EXPECT_FALSE(itemRef->performAction());
  itemRef->setEnabled(true);
  itemRef->setHidden(true);
  EXPECT_FALSE(itemRef->performAction());
  itemRef->setHidden(false);
  itemRef.reset();

  EXPECT_TRUE(weakItem.lock()->performAction());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(seenTitle, "Pick");
  EXPECT_EQ(*holder, nullptr);
}

TEST(Menu, ASubmenuHangsBelowOneItem) {
  auto sub = Menu::make("Sub");
  auto first = MenuItem::make("First");
  auto second = MenuItem::make("Second");
  first->setSubmenu(sub);
  EXPECT_EQ(sub->supermenuItem(), first);
  second->setSubmenu(sub);
  EXPECT_EQ(first->submenu(), nullptr);
  EXPECT_EQ(sub->supermenuItem(), second);
  second->setSubmenu(nullptr);
  EXPECT_EQ(sub->supermenuItem(), nullptr);
}

TEST(Menu, WillOpenRunsOnlyTheOpeningMenusHandlerWhichMayChangeIt) {
  auto menu = Menu::make();
  auto item = MenuItem::make("Item");
  auto sub = Menu::make();
  item->setSubmenu(sub);
  menu->addItem(item);
  int changes = 0;
  menu->setObserver([&] { ++changes; });
  int opened = 0;
  menu->setWillOpenHandler([&] {
    ++opened;
    item->setTitle("Refreshed");
  });
  sub->menuWillOpen();  // a submenu without a handler of its own
  EXPECT_EQ(opened, 0);
  menu->menuWillOpen();
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(item->title(), "Refreshed");
  EXPECT_EQ(changes, 1);

  // The mirror names its entries by identifier, so a later identifier is a visible change.
  item->setIdentifier("item");
  EXPECT_EQ(changes, 2);
  item->setIdentifier("item");
  EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace lq::ui
