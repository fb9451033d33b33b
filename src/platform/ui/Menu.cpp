#include "platform/ui/Menu.h"

#include <algorithm>
#include <utility>

namespace lq::ui {
namespace {

// Stores `value` and answers whether that changed anything.
template <class T>
bool assign(T& field, T value) {
  if (field == value) return false;
  field = std::move(value);
  return true;
}

}  // namespace

std::shared_ptr<MenuItem> MenuItem::make(std::string title) {
  std::shared_ptr<MenuItem> item(new MenuItem(false));
  item->title_ = std::move(title);
  return item;
}

std::shared_ptr<MenuItem> MenuItem::separator() { return std::shared_ptr<MenuItem>(new MenuItem(true)); }

void MenuItem::changed() {
  if (auto parent = parent_.lock()) parent->changed();
}

void MenuItem::setTitle(std::string title) {
  if (assign(title_, std::move(title))) changed();
}

void MenuItem::setEnabled(bool enabled) {
  if (assign(enabled_, enabled)) changed();
}

void MenuItem::setHidden(bool hidden) {
  if (assign(hidden_, hidden)) changed();
}

void MenuItem::setState(MenuItemState state) {
  if (assign(state_, state)) changed();
}

void MenuItem::setToolTip(std::string toolTip) {
  if (assign(toolTip_, std::move(toolTip))) changed();
}

void MenuItem::setImage(std::string name, std::string description) {
  if (imageName_ == name && imageDescription_ == description) return;
  imageName_ = std::move(name);
  imageDescription_ = std::move(description);
  changed();
}

void MenuItem::setKeyEquivalent(std::string key) {
  if (assign(keyEquivalent_, std::move(key))) changed();
}

void MenuItem::setIdentifier(std::string identifier) {
  if (assign(identifier_, std::move(identifier))) changed();
}

void MenuItem::setRepresentedValue(std::any value) { represented_ = std::move(value); }

void MenuItem::setAction(Action action) {
  bool had = hasAction();
  action_ = std::move(action);
  // Only whether there is an action can change what the user sees.
  if (had != hasAction()) changed();
}

void MenuItem::setSubmenu(std::shared_ptr<Menu> submenu) {
  if (submenu_ == submenu) return;
  if (submenu) {
    // A menu hangs below one item only: take it from its previous item.
    if (auto previous = submenu->supermenuItem_.lock(); previous && previous.get() != this) {
      previous->submenu_.reset();
      previous->changed();
    }
  }
  if (submenu_) submenu_->supermenuItem_.reset();
  submenu_ = std::move(submenu);
  if (submenu_) submenu_->supermenuItem_ = weak_from_this();
  changed();
}

bool MenuItem::isEffectivelyEnabled() const {
  if (separator_ || !enabled_) return false;
  auto parent = parent_.lock();
  if (parent && parent->autoenablesItems()) return hasAction() || submenu_ != nullptr;
  return true;
}

bool MenuItem::performAction() {
  if (hidden_ || !isEffectivelyEnabled() || !action_) return false;
  auto keepAlive = shared_from_this();
  auto action = action_;
  action(*this);
  return true;
}

std::shared_ptr<Menu> Menu::make(std::string title) { return std::shared_ptr<Menu>(new Menu(std::move(title))); }

void Menu::changed() {
  if (!observer_) return;
  auto observer = observer_;
  observer();
}

void Menu::menuWillOpen() {
  if (!willOpen_) return;
  auto keepAlive = shared_from_this();
  auto handler = willOpen_;
  handler();
}

void Menu::setTitle(std::string title) {
  if (assign(title_, std::move(title))) changed();
}

void Menu::setAutoenablesItems(bool autoenables) {
  if (assign(autoenables_, autoenables)) changed();
}

std::shared_ptr<MenuItem> Menu::itemAt(std::size_t index) const {
  return index < items_.size() ? items_[index] : nullptr;
}

std::ptrdiff_t Menu::indexOf(const MenuItem& item) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == &item) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

std::shared_ptr<MenuItem> Menu::itemWithIdentifier(const std::string& identifier) const {
  for (const auto& item : items_)
    if (item->identifier() == identifier) return item;
  return nullptr;
}

void Menu::addItem(std::shared_ptr<MenuItem> item) { insertItem(std::move(item), items_.size()); }

void Menu::insertItem(std::shared_ptr<MenuItem> item, std::size_t index) {
  if (!item) return;
  if (auto previous = item->parent_.lock()) {
    auto at = previous->indexOf(*item);
    if (previous.get() == this && at >= 0 && static_cast<std::size_t>(at) < index) --index;
    if (at >= 0) previous->detach(static_cast<std::size_t>(at));
  }
  index = std::min(index, items_.size());
  item->parent_ = weak_from_this();
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
  changed();
}

bool Menu::insertItemAfter(std::shared_ptr<MenuItem> item, const MenuItem& anchor) {
  if (!item || item.get() == &anchor) return false;
  auto at = indexOf(anchor);
  if (at < 0) return false;
  insertItem(std::move(item), static_cast<std::size_t>(at) + 1);
  return true;
}

void Menu::detach(std::size_t index) {
  auto item = items_[index];
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  item->parent_.reset();
  changed();
}

bool Menu::removeItem(const MenuItem& item) {
  auto at = indexOf(item);
  if (at < 0) return false;
  detach(static_cast<std::size_t>(at));
  return true;
}

void Menu::removeAllItems() {
  if (items_.empty()) return;
  for (auto& item : items_) item->parent_.reset();
  items_.clear();
  changed();
}

}  // namespace lq::ui
