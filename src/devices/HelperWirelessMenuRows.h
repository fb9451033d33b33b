#pragma once
// The status menu's rows that the wireless part of the menu re-titles, hides or inserts after.
// The shell's status menu hands them out; the wireless menu holds them and skips a row that went
// away.

#include <memory>

#include "platform/ui/Menu.h"

namespace lq {

struct HelperWirelessMenuRows {
  std::shared_ptr<ui::Menu> menu;
  std::shared_ptr<ui::MenuItem> stateItem;
  std::shared_ptr<ui::MenuItem> toggleItem;
  std::shared_ptr<ui::MenuItem> pairItem;
  std::shared_ptr<ui::MenuItem> cancelItem;
};

}  // namespace lq
