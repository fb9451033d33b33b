#pragma once
// Shows a toolkit-neutral menu as a Qt menu and keeps it in step: every change of the model
// updates the Qt menu in place (titles, effective enabling, hiding, on/off/mixed state, tool
// tips, key equivalents, identifiers, images, submenus, separators). Choosing an entry calls
// MenuItem::performAction(); an entry that its own action removes is deleted later, never
// inside its signal. Opening the Qt menu (or one of its submenus) first runs that model
// menu's will-open handler.
//
// How the model's states look: on is a checked entry; off an entry without a check mark (as
// on the Mac, where an item that is off shows nothing); Qt has no third state, so mixed shows a
// dash mark in the icon column, like the Mac's mixed mark.
//
// Main thread only. The mirror takes the model menus' observers for itself.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Menu.h"

namespace lq::qt {

// What the Qt menu shows, read back from the Qt objects (for tests and diagnostics).
struct MirroredMenu;
struct MirroredAction {
  std::string text;  // as Qt holds it ("&&" for "&")
  bool separator = false;
  bool enabled = false;
  bool visible = false;
  bool checkable = false;
  bool checked = false;
  bool hasIcon = false;
  std::string toolTip;
  std::string shortcut;  // portable text, "Ctrl+Q"
  std::string objectName;
  std::shared_ptr<MirroredMenu> submenu;
  // Identity of the Qt objects, to tell an entry updated in place from a new one.
  const void* nativeAction = nullptr;
  const void* nativeSubmenu = nullptr;
};
struct MirroredMenu {
  std::string title;
  bool toolTipsVisible = false;
  std::vector<MirroredAction> actions;
  // The visible entries' texts, separators as "-".
  std::vector<std::string> visibleTexts() const;
  const MirroredAction* find(const std::string& objectName) const;
};

class QtMenuMirror {
 public:
  explicit QtMenuMirror(std::shared_ptr<ui::Menu> menu);
  ~QtMenuMirror();
  QtMenuMirror(const QtMenuMirror&) = delete;
  QtMenuMirror& operator=(const QtMenuMirror&) = delete;

  const std::shared_ptr<ui::Menu>& menu() const;
  // The QMenu, as a QMenu* (for the rest of this layer).
  void* nativeMenu() const;

  MirroredMenu describe() const;
  // Triggers the Qt action with that object name, searched through the submenus, as the
  // user's click would. False when there is none.
  bool trigger(const std::string& objectName);
  // Opens the Qt menu (as the tray's click does) or closes it.
  void popup(int x, int y);
  void close();
  bool isOpen() const;
  // Opens the submenu below the entry with that object name, as hovering over it would.
  bool openSubmenu(const std::string& objectName);

  struct Mirror;

 private:
  std::shared_ptr<Mirror> root_;
};

}  // namespace lq::qt
