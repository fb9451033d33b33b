#pragma once
// A toolkit-neutral menu model: the application shell builds and updates menus here, and the
// toolkit layer mirrors them (tray menu, submenus) and reports the user's choice back through
// MenuItem::performAction(). Tests inspect the model directly.
//
// Not thread-safe: a menu and its items are used on the main thread only. Observers and
// actions run synchronously, after the change is complete and outside any lock.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lq::ui {

class Menu;

enum class MenuItemState { off, on, mixed };

class MenuItem : public std::enable_shared_from_this<MenuItem> {
 public:
  // Called with the chosen item when the user picks it.
  using Action = std::function<void(MenuItem& sender)>;

  static std::shared_ptr<MenuItem> make(std::string title = {});
  static std::shared_ptr<MenuItem> separator();

  MenuItem(const MenuItem&) = delete;
  MenuItem& operator=(const MenuItem&) = delete;

  bool isSeparator() const { return separator_; }

  const std::string& title() const { return title_; }
  void setTitle(std::string title);

  // The item's own flag; see isEffectivelyEnabled() for what the user can choose.
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);

  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);

  MenuItemState state() const { return state_; }
  void setState(MenuItemState state);

  const std::string& toolTip() const { return toolTip_; }
  void setToolTip(std::string toolTip);

  // A symbolic image name ("globe", ...) that the toolkit layer maps to an icon, and the
  // text that describes the image to assistive technology.
  const std::string& imageName() const { return imageName_; }
  const std::string& imageDescription() const { return imageDescription_; }
  void setImage(std::string name, std::string description = {});

  // The shortcut key shown beside the title ("" for none).
  const std::string& keyEquivalent() const { return keyEquivalent_; }
  void setKeyEquivalent(std::string key);

  // A stable name for finding the item and for tests; never shown.
  const std::string& identifier() const { return identifier_; }
  void setIdentifier(std::string identifier);

  // The value the item stands for (a language code, a device identity, ...).
  const std::any& representedValue() const { return represented_; }
  void setRepresentedValue(std::any value);

  bool hasAction() const { return static_cast<bool>(action_); }
  void setAction(Action action);

  const std::shared_ptr<Menu>& submenu() const { return submenu_; }
  // Attaches `submenu` (replacing any earlier one). A menu is the submenu of at most one item.
  void setSubmenu(std::shared_ptr<Menu> submenu);

  // The menu that holds this item, or null.
  std::shared_ptr<Menu> menu() const { return parent_.lock(); }

  // Whether the user can choose the item: its own flag, and, in a menu that enables items
  // automatically, only when it has an action or a submenu. Separators never are.
  bool isEffectivelyEnabled() const;

  // The user chose the item: runs its action when it is effectively enabled, visible and has
  // one. Returns whether the action ran. The item stays alive while its action runs, even
  // when the action replaces the menu that holds it.
  bool performAction();

 private:
  friend class Menu;
  explicit MenuItem(bool separator) : separator_(separator) {}
  void changed();

  bool separator_;
  std::string title_;
  bool enabled_ = true;
  bool hidden_ = false;
  MenuItemState state_ = MenuItemState::off;
  std::string toolTip_;
  std::string imageName_;
  std::string imageDescription_;
  std::string keyEquivalent_;
  std::string identifier_;
  std::any represented_;
  Action action_;
  std::shared_ptr<Menu> submenu_;
  std::weak_ptr<Menu> parent_;
};

class Menu : public std::enable_shared_from_this<Menu> {
 public:
  // Called after any change of the menu's title, its list of items or a property of one of
  // its items (not of items in its submenus: each submenu has its own observer).
  using Observer = std::function<void()>;

  static std::shared_ptr<Menu> make(std::string title = {});

  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  const std::string& title() const { return title_; }
  void setTitle(std::string title);

  // When true (the default), an item without an action or a submenu is shown disabled.
  bool autoenablesItems() const { return autoenables_; }
  void setAutoenablesItems(bool autoenables);

  const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }
  std::size_t size() const { return items_.size(); }
  std::shared_ptr<MenuItem> itemAt(std::size_t index) const;
  // The index of `item`, or -1 when it is not in this menu.
  std::ptrdiff_t indexOf(const MenuItem& item) const;
  // The first item with the identifier, or null.
  std::shared_ptr<MenuItem> itemWithIdentifier(const std::string& identifier) const;
  // The item whose submenu this menu is, or null.
  std::shared_ptr<MenuItem> supermenuItem() const { return supermenuItem_.lock(); }

  // Adding an item that another menu holds moves it here. An index past the end appends.
  void addItem(std::shared_ptr<MenuItem> item);
  void insertItem(std::shared_ptr<MenuItem> item, std::size_t index);
  // Inserts directly after `anchor`; false (and nothing changes) when `anchor` is not here.
  bool insertItemAfter(std::shared_ptr<MenuItem> item, const MenuItem& anchor);
  // False when `item` is not in this menu.
  bool removeItem(const MenuItem& item);
  void removeAllItems();

  void setObserver(Observer observer) { observer_ = std::move(observer); }

  // Called by the toolkit layer each time the menu is about to open, before it is drawn, so
  // that what the handler changes shows in the menu that opens. A submenu has its own handler;
  // opening a submenu does not run its parent's.
  using WillOpenHandler = std::function<void()>;
  void setWillOpenHandler(WillOpenHandler handler) { willOpen_ = std::move(handler); }
  void menuWillOpen();

 private:
  friend class MenuItem;
  explicit Menu(std::string title) : title_(std::move(title)) {}
  void detach(std::size_t index);
  void changed();

  std::string title_;
  bool autoenables_ = true;
  std::vector<std::shared_ptr<MenuItem>> items_;
  std::weak_ptr<MenuItem> supermenuItem_;
  Observer observer_;
  WillOpenHandler willOpen_;
};

}  // namespace lq::ui
