#pragma once
// The Language item of the status menu and its submenu: "Automatic (Follow System)", then one
// entry per supported language in its own name. Choosing an entry stores the selection and
// tells the shell, which refreshes every text and may relaunch the helper.
//
// Main thread only. Menu actions hold the controller weakly and do nothing once it is gone.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/UserDefaults.h"
#include "platform/ui/Menu.h"

namespace lq {

class HelperLanguageMenuController : public std::enable_shared_from_this<HelperLanguageMenuController> {
 public:
  using PreferredLanguages = std::function<std::vector<std::string>()>;

  // Builds the item (empty title, no action) and fills it with refresh(). `preferredLanguages`
  // defaults to the system's (HelperLocalization::preferredLanguages).
  static std::shared_ptr<HelperLanguageMenuController> make(std::shared_ptr<UserDefaults> defaults,
                                                            PreferredLanguages preferredLanguages = {});

  HelperLanguageMenuController(const HelperLanguageMenuController&) = delete;
  HelperLanguageMenuController& operator=(const HelperLanguageMenuController&) = delete;

  const std::shared_ptr<ui::MenuItem>& item() const { return item_; }

  // Called after the user chose a language (also when it equals the previous choice).
  void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }
  // Consulted before a choice is accepted; a choice made while it answers false changes
  // nothing. Null means always allowed.
  void setSelectionAllowed(std::function<bool()> selectionAllowed) { selectionAllowed_ = std::move(selectionAllowed); }

  // Re-titles the item from the stored selection and rebuilds its submenu.
  void refresh();

  // The action of every submenu entry: stores the entry's value ("auto" for anything that is
  // not a supported code), then refresh() and onChange. Ignored when selection is not allowed
  // or the entry carries no text value.
  void selectLanguage(ui::MenuItem& sender);

  // Enables or disables the item and every entry of its submenu (the submenu stops enabling
  // entries by itself).
  void setSelectionEnabled(bool enabled);

  // The submenu entries' identifiers: "language.auto" and "language.<code>".
  static std::string entryIdentifier(std::string_view value);

 private:
  HelperLanguageMenuController(std::shared_ptr<UserDefaults> defaults, PreferredLanguages preferredLanguages);

  std::shared_ptr<UserDefaults> defaults_;
  PreferredLanguages preferredLanguages_;
  std::function<void()> onChange_;
  std::function<bool()> selectionAllowed_;
  std::shared_ptr<ui::MenuItem> item_;
};

}  // namespace lq
