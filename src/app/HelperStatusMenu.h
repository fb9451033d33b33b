#pragma once
// The helper's state and the status item's menu, built once and then only re-titled, hidden or
// added to. The application delegate owns it, supplies the state's inputs (the post-event
// permission, the runtime input failure, the permission recovery's phase) and the actions of
// its rows, and sets the hooks through which the wireless menu and the pairing window take
// part in the interface refresh.
//
// The rows, in order (identifiers in brackets): the state row [state], a separator
// [accessibility.separator], the permission row [accessibility], a separator, the wireless
// toggle [wireless.toggle], pair [wireless.pair] and cancel pairing [wireless.cancel], a
// separator, launch at login, language, About, a separator, Restart [restart] and Quit [quit],
// whose key equivalent is "q". A row whose action the delegate did not give has no action, so
// the menu shows it disabled.
//
// Main thread only. Actions and hooks are called outside every lock; they may change the menu.

#include <functional>
#include <memory>
#include <string>

#include "app/HelperAboutMenuController.h"
#include "app/HelperLanguageMenuController.h"
#include "app/HelperLoginItemMenuController.h"
#include "app/HelperUpdateController.h"
#include "app/OpenSourceNoticesWindowController.h"
#include "app/SupportDiagnosticsWindowController.h"
#include "devices/HelperState.h"
#include "devices/HelperWirelessMenuRows.h"
#include "diagnostics/SupportDiagnostics.h"
#include "platform/Clock.h"
#include "platform/ui/Menu.h"

namespace lq {

class HelperStatusMenu : public std::enable_shared_from_this<HelperStatusMenu> {
 public:
  // What updateState() derives the state from, read from the delegate each time.
  struct StateInputs {
    bool postEventAccessGranted = false;
    // Latched by the first runtime input-health failure of the process.
    bool runtimeInputNeedsRestart = false;
    // The permission recovery waits for the user's explicit finish.
    bool awaitingExplicitFinish = false;
  };

  // The rows' actions (the delegate's menu actions); absent ones leave their row without one.
  struct Actions {
    std::function<void()> requestAccessibilityAccess;
    std::function<void()> toggleWireless;
    std::function<void()> pairWirelessDevice;
    std::function<void()> cancelWirelessPairing;
    std::function<void()> restartHelper;
    std::function<void()> quit;
  };

  // The controllers whose rows the menu holds or whose texts the refresh re-reads.
  struct Parts {
    std::shared_ptr<HelperLanguageMenuController> languageMenu;
    std::shared_ptr<HelperLoginItemMenuController> loginItemMenu;
    std::shared_ptr<HelperAboutMenuController> aboutMenu;
    std::shared_ptr<HelperUpdateController> updateController;  // may be absent
    std::shared_ptr<SupportDiagnosticsWindowController> supportWindow;
    std::shared_ptr<OpenSourceNoticesWindowController> noticesWindow;
    // Rows of the About submenu that the refresh re-titles (held weakly).
    std::shared_ptr<ui::MenuItem> licensesItem;
    std::shared_ptr<ui::MenuItem> supportItem;
  };

  // Parts of the refresh that belong to the wireless menu and the pairing window.
  struct Hooks {
    std::function<void()> refreshWirelessMenu;
    // Called only while a pairing window exists (the hook decides).
    std::function<void()> refreshPairingWindow;
  };

  struct Environment {
    std::shared_ptr<SupportDiagnostics> diagnostics;  // the shared recorder when null
    const Clock* clock = nullptr;                     // the system clock when null
    // The display name in the quit title (HelperProductIdentity's when empty).
    std::string displayName;
  };

  // Builds the menu (state setupRequired) and makes its opening refresh the interface.
  static std::shared_ptr<HelperStatusMenu> make(Parts parts, std::function<StateInputs()> stateInputs, Actions actions,
                                                Environment environment);
  static std::shared_ptr<HelperStatusMenu> make(Parts parts, std::function<StateInputs()> stateInputs,
                                                Actions actions) {
    return make(std::move(parts), std::move(stateInputs), std::move(actions), Environment());
  }
  HelperStatusMenu(const HelperStatusMenu&) = delete;
  HelperStatusMenu& operator=(const HelperStatusMenu&) = delete;

  const std::shared_ptr<ui::Menu>& menu() const { return menu_; }
  HelperState state() const { return state_; }

  const std::shared_ptr<ui::MenuItem>& stateItem() const { return stateItem_; }
  const std::shared_ptr<ui::MenuItem>& accessibilitySeparatorItem() const { return accessibilitySeparatorItem_; }
  const std::shared_ptr<ui::MenuItem>& accessibilityItem() const { return accessibilityItem_; }
  std::shared_ptr<ui::MenuItem> wirelessToggleItem() const { return wirelessToggleItem_.lock(); }
  std::shared_ptr<ui::MenuItem> wirelessPairItem() const { return wirelessPairItem_.lock(); }
  std::shared_ptr<ui::MenuItem> wirelessCancelItem() const { return wirelessCancelItem_.lock(); }
  std::shared_ptr<ui::MenuItem> restartItem() const { return restartItem_.lock(); }
  std::shared_ptr<ui::MenuItem> quitItem() const { return quitItem_.lock(); }
  // The rows the wireless part of the menu works on.
  HelperWirelessMenuRows wirelessMenuRows() const {
    return {menu_, stateItem_, wirelessToggleItem(), wirelessPairItem(), wirelessCancelItem()};
  }

  void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

  // Records the permission and input readiness in the support record (and "inputEngine" while
  // the runtime input failure is latched), derives the state, and re-titles the state row and
  // the permission rows.
  void updateState();
  // The part of updateState() that needs no menu: the support record and the derived state
  // (the delegate's state before the menu exists).
  static HelperState recordState(const StateInputs& inputs, SupportDiagnostics& diagnostics, Date now);
  // Clears the state row's image and titles it with the state's text.
  void refreshWirelessConnectionStateRow();
  // Re-reads every title of the menu and of the windows the delegate owns.
  void refreshLocalizedInterface();
  // The menu delegate's will-open: the status menu's own opening refreshes the interface.
  void menuWillOpen() { refreshLocalizedInterface(); }

  // "quitHelper" with the display name, in `language`.
  static std::string quitTitle(std::string_view displayName, std::string_view language);

 private:
  HelperStatusMenu(Parts parts, std::function<StateInputs()> stateInputs, Actions actions, Environment environment);
  void build();
  std::shared_ptr<ui::MenuItem> row(std::string identifier, const std::function<void()>& action);

  Parts parts_;
  std::function<StateInputs()> stateInputs_;
  Actions actions_;
  Environment env_;
  Hooks hooks_;
  HelperState state_ = HelperState::setupRequired;

  std::shared_ptr<ui::Menu> menu_;
  std::shared_ptr<ui::MenuItem> stateItem_;
  std::shared_ptr<ui::MenuItem> accessibilitySeparatorItem_;
  std::shared_ptr<ui::MenuItem> accessibilityItem_;
  std::weak_ptr<ui::MenuItem> wirelessToggleItem_;
  std::weak_ptr<ui::MenuItem> wirelessPairItem_;
  std::weak_ptr<ui::MenuItem> wirelessCancelItem_;
  std::weak_ptr<ui::MenuItem> restartItem_;
  std::weak_ptr<ui::MenuItem> quitItem_;
  std::weak_ptr<ui::MenuItem> licensesItem_;
  std::weak_ptr<ui::MenuItem> supportItem_;
};

}  // namespace lq
