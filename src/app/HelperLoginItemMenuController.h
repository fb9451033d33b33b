#pragma once
// The status menu's "Launch at Login" switch over the login-item service. A change that failed,
// that cannot be made while the entry is as the user keeps it, or that needs the user's approval,
// is reported through `notify` (by default an alert).
//
// Main thread only; the item's action holds the controller weakly.

#include <functional>
#include <memory>
#include <optional>

#include "app/HelperLoginItem.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Menu.h"

namespace lq {

class HelperLoginItemMenuController : public std::enable_shared_from_this<HelperLoginItemMenuController> {
 public:
  // What a change came to, when the user should hear of it.
  struct Outcome {
    enum class Kind {
      approvalRequired,
      // The change failed; trying again may work.
      failed,
      // The entry is a link or a file the helper did not write, which it leaves as it is
      // (`error` says which and where).
      entryKept,
    };
    Kind kind;
    std::optional<HelperLoginItemError> error;
  };
  using Notify = std::function<void(const Outcome& outcome)>;

  static constexpr std::string_view itemIdentifier = "LumiquillLaunchAtLogin";

  // The item gets the identifier "LumiquillLaunchAtLogin" and the toggle action, then
  // refresh().
  static std::shared_ptr<HelperLoginItemMenuController> make(std::shared_ptr<HelperLoginItemManaging> service,
                                                             Notify notify);
  // With the default notification: presentResult() through `alerts`. `openLoginItemsSettings`
  // opens the system's login-items settings, where the platform has them.
  static std::shared_ptr<HelperLoginItemMenuController> make(std::shared_ptr<HelperLoginItemManaging> service,
                                                             std::shared_ptr<ui::AlertPresenter> alerts,
                                                             std::function<void()> openLoginItemsSettings = {});
  HelperLoginItemMenuController(const HelperLoginItemMenuController&) = delete;
  HelperLoginItemMenuController& operator=(const HelperLoginItemMenuController&) = delete;

  const std::shared_ptr<ui::MenuItem>& item() const { return item_; }

  // Title "launchAtLogin"; state off, on or mixed (approval required) from the service, with
  // the "loginApproval" tool tip while approval is required.
  void refresh();
  // Disabled: enable; enabled or waiting for approval: disable. Then refresh(), and report a
  // failure, or a change that now waits for approval.
  void toggle();

  // The result alert: "loginApproval" with "Open System Settings" and "OK", "loginFailure" with
  // "OK", or for an entry the helper keeps "loginEntryKept" explained by "loginEntryLinked"
  // (the link and where it points) or "loginEntryForeign" (the file), with "OK"; run modally.
  // Choosing the first button of the approval alert opens the login-items settings when there
  // is a way to.
  static void presentResult(const Outcome& outcome, ui::AlertPresenter& alerts,
                            const std::function<void()>& openLoginItemsSettings);

 private:
  HelperLoginItemMenuController(std::shared_ptr<HelperLoginItemManaging> service, Notify notify);

  std::shared_ptr<HelperLoginItemManaging> service_;
  Notify notify_;
  std::shared_ptr<ui::MenuItem> item_;
};

}  // namespace lq
