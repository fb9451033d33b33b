#include "platform/qt/QtMenuMirror.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <algorithm>
#include <cctype>

#include "platform/qt/QtImages.h"
#include "platform/qt/QtInternal.h"

namespace lq::qt {

using detail::toQString;
using detail::withoutMnemonics;

namespace {

// The mixed state's mark: a short horizontal dash in the text colour.
QIcon mixedStateIcon() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor::fromRgba(paletteTextColor()), 2.0, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(4, 8), QPointF(12, 8));
  return QIcon(pixmap);
}

// "q" is Ctrl+Q; an upper-case letter adds Shift, as on the Mac.
QKeySequence shortcutFor(const std::string& key) {
  if (key.empty()) return {};
  QString k = toQString(key);
  QString text = "Ctrl+";
  if (k.size() == 1 && k[0].isUpper()) text += "Shift+";
  text += k.toUpper();
  return QKeySequence::fromString(text, QKeySequence::PortableText);
}

void deleteLater(QObject* object) {
  if (object) object->deleteLater();
}

}  // namespace

struct QtMenuMirror::Mirror : std::enable_shared_from_this<QtMenuMirror::Mirror> {
  struct Entry {
    std::weak_ptr<ui::MenuItem> item;
    const ui::MenuItem* key = nullptr;
    QPointer<QAction> action;
    std::shared_ptr<Mirror> submenu;
  };

  std::shared_ptr<ui::Menu> model;
  // Qt shows a submenu under the title of the entry that holds it (the entry's action stands in
  // for the submenu's own), so only a top-level menu takes the model's title.
  bool isSubmenu = false;
  QPointer<QMenu> menu;
  std::vector<Entry> entries;

  static std::shared_ptr<Mirror> make(std::shared_ptr<ui::Menu> model, bool isSubmenu) {
    auto mirror = std::make_shared<Mirror>();
    mirror->model = std::move(model);
    mirror->isSubmenu = isSubmenu;
    mirror->menu = new QMenu();
    mirror->menu->setToolTipsVisible(true);
    std::weak_ptr<Mirror> weak = mirror;
    mirror->model->setObserver([weak] {
      if (auto m = weak.lock()) m->reconcile();
    });
    QObject::connect(mirror->menu.data(), &QMenu::aboutToShow, mirror->menu.data(), [weak] {
      if (auto m = weak.lock()) {
        auto model = m->model;
        model->menuWillOpen();
      }
    });
    mirror->reconcile();
    return mirror;
  }

  ~Mirror() {
    if (model) model->setObserver(nullptr);
    for (auto& entry : entries) deleteLater(entry.action.data());
    // Deleted later: this may run inside a signal of the menu or of one of its actions.
    if (menu) {
      menu->hide();
      deleteLater(menu.data());
    }
  }

  // Brings the Qt menu in line with the model: same entries in the same order, each with the
  // model item's current properties. Entries of items still present keep their QAction.
  void reconcile() {
    if (!menu) return;
    if (!isSubmenu) menu->setTitle(withoutMnemonics(model->title()));
    std::vector<Entry> next;
    next.reserve(model->size());
    for (const auto& item : model->items()) {
      auto found = std::find_if(entries.begin(), entries.end(),
                                [&](const Entry& e) { return e.key == item.get() && e.item.lock() == item; });
      if (found != entries.end() && found->action) {
        next.push_back(std::move(*found));
        entries.erase(found);
      } else {
        next.push_back(makeEntry(item));
      }
    }
    // What is left was removed from the model.
    for (auto& gone : entries) {
      if (gone.action) {
        menu->removeAction(gone.action);
        deleteLater(gone.action.data());
      }
    }
    entries = std::move(next);

    auto actions = menu->actions();
    bool inOrder = actions.size() == static_cast<qsizetype>(entries.size());
    for (std::size_t i = 0; inOrder && i < entries.size(); ++i) inOrder = actions[i] == entries[i].action;
    if (!inOrder) {
      for (auto* a : actions) menu->removeAction(a);
      for (auto& e : entries) menu->addAction(e.action);
    }
    for (auto& e : entries) apply(e);
  }

  Entry makeEntry(const std::shared_ptr<ui::MenuItem>& item) {
    Entry entry;
    entry.item = item;
    entry.key = item.get();
    entry.action = new QAction(menu.data());
    std::weak_ptr<Mirror> weakMirror = weak_from_this();
    std::weak_ptr<ui::MenuItem> weakItem = item;
    QObject::connect(entry.action.data(), &QAction::triggered, entry.action.data(), [weakMirror, weakItem] {
      auto item = weakItem.lock();
      if (!item) return;
      item->performAction();
      // Qt flips a checkable entry by itself; the model decides what it shows.
      if (auto mirror = weakMirror.lock()) mirror->applyItem(*item);
    });
    return entry;
  }

  void applyItem(const ui::MenuItem& item) {
    for (auto& e : entries)
      if (e.key == &item) apply(e);
  }

  void apply(Entry& entry) {
    auto item = entry.item.lock();
    QAction* action = entry.action;
    if (!item || !action) return;
    action->setObjectName(toQString(item->identifier()));
    action->setVisible(!item->isHidden());
    if (item->isSeparator()) {
      action->setSeparator(true);
      entry.submenu.reset();
      return;
    }
    action->setText(withoutMnemonics(item->title()));
    action->setEnabled(item->isEffectivelyEnabled());
    action->setToolTip(toQString(item->toolTip()));
    action->setShortcut(shortcutFor(item->keyEquivalent()));
    const bool on = item->state() == ui::MenuItemState::on;
    action->setCheckable(on);
    action->setChecked(on);
    if (item->state() == ui::MenuItemState::mixed)
      action->setIcon(mixedStateIcon());
    else if (!item->imageName().empty() && themeHasIcon(item->imageName()))
      action->setIcon(QIcon::fromTheme(toQString(item->imageName())));
    else
      action->setIcon(QIcon());

    const auto& submenu = item->submenu();
    if (!submenu) {
      if (entry.submenu) {
        action->setMenu(static_cast<QMenu*>(nullptr));
        entry.submenu.reset();
      }
    } else if (!entry.submenu || entry.submenu->model != submenu) {
      entry.submenu = Mirror::make(submenu, true);
      action->setMenu(entry.submenu->menu.data());
    }
  }

  Mirror* findMirror(const std::string& objectName, QAction** action) {
    for (auto& e : entries) {
      if (e.action && e.action->objectName().toStdString() == objectName) {
        *action = e.action;
        return this;
      }
      if (e.submenu)
        if (auto* m = e.submenu->findMirror(objectName, action)) return m;
    }
    return nullptr;
  }

  MirroredMenu describe() const {
    MirroredMenu out;
    if (!menu) return out;
    out.title = menu->title().toStdString();
    out.toolTipsVisible = menu->toolTipsVisible();
    for (auto* action : menu->actions()) {
      MirroredAction a;
      a.text = action->text().toStdString();
      a.separator = action->isSeparator();
      a.enabled = action->isEnabled();
      a.visible = action->isVisible();
      a.checkable = action->isCheckable();
      a.checked = action->isChecked();
      a.hasIcon = !action->icon().isNull();
      a.toolTip = action->toolTip().toStdString();
      a.shortcut = action->shortcut().toString(QKeySequence::PortableText).toStdString();
      a.objectName = action->objectName().toStdString();
      a.nativeAction = action;
      a.nativeSubmenu = action->menu();
      for (const auto& e : entries)
        if (e.action == action && e.submenu) a.submenu = std::make_shared<MirroredMenu>(e.submenu->describe());
      out.actions.push_back(std::move(a));
    }
    return out;
  }
};

std::vector<std::string> MirroredMenu::visibleTexts() const {
  std::vector<std::string> texts;
  for (const auto& a : actions)
    if (a.visible) texts.push_back(a.separator ? "-" : a.text);
  return texts;
}

const MirroredAction* MirroredMenu::find(const std::string& objectName) const {
  for (const auto& a : actions) {
    if (a.objectName == objectName) return &a;
    if (a.submenu)
      if (const auto* found = a.submenu->find(objectName)) return found;
  }
  return nullptr;
}

QtMenuMirror::QtMenuMirror(std::shared_ptr<ui::Menu> menu) : root_(Mirror::make(std::move(menu), false)) {}
QtMenuMirror::~QtMenuMirror() = default;

const std::shared_ptr<ui::Menu>& QtMenuMirror::menu() const { return root_->model; }
void* QtMenuMirror::nativeMenu() const { return root_->menu.data(); }
MirroredMenu QtMenuMirror::describe() const { return root_->describe(); }

bool QtMenuMirror::trigger(const std::string& objectName) {
  QAction* action = nullptr;
  if (!root_->findMirror(objectName, &action) || !action) return false;
  action->trigger();
  return true;
}

void QtMenuMirror::popup(int x, int y) {
  if (root_->menu) root_->menu->popup(QPoint(x, y));
}

void QtMenuMirror::close() {
  if (root_->menu) root_->menu->close();
}

bool QtMenuMirror::isOpen() const { return root_->menu && root_->menu->isVisible(); }

bool QtMenuMirror::openSubmenu(const std::string& objectName) {
  QAction* action = nullptr;
  auto* mirror = root_->findMirror(objectName, &action);
  if (!mirror || !action || !action->menu()) return false;
  auto* parent = mirror->menu.data();
  if (!parent) return false;
  if (!parent->isVisible()) parent->popup(QPoint(0, 0));
  // Making the entry active opens its submenu, as hovering over it does after a delay.
  parent->setActiveAction(action);
  auto* sub = action->menu();
  if (sub && !sub->isVisible()) sub->popup(parent->actionGeometry(action).topRight() + parent->pos());
  return true;
}

}  // namespace lq::qt
