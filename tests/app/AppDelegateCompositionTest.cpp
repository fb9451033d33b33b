// The delegate with the real parts the composition gives it, over the harness's other
// stand-ins: the wireless menu controller keeps the wireless rows of the status menu.

#include <gtest/gtest.h>

#include "app/AppDelegateHarness.h"
#include "app/HelperWirelessMenuAdapter.h"

namespace lq {
namespace {

using testing::DelegateHarness;

std::vector<std::string> titles(const ui::Menu& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu.items())
    if (!item->isSeparator() && !item->isHidden()) out.push_back(item->title());
  return out;
}

TEST(AppDelegateComposition, TheWirelessMenuKeepsTheWirelessRowsFromTheLaunchOn) {
  DelegateHarness h;
  h.shell.defaults->setBool("wirelessEnabled", true);
  h.trustStore->fake.setRecords({testing::recordForTrace(0x42)});
  h.shell.defaults->setString("wirelessPeerDisplayName." + toHex(Bytes(32, 0x42)), "Desk iPad");
  h.makeWirelessMenu = [](const std::shared_ptr<AppDelegate>& delegate) -> std::shared_ptr<HelperWirelessMenuPart> {
    return std::make_shared<HelperWirelessMenuAdapter>(delegate);
  };
  h.launch();
  auto menu = h.delegate->statusMenu()->menu();
  auto rows = titles(*menu);
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(rows[1], "Disable Wireless");
  EXPECT_EQ(rows[2], "Pair New Device…");
  EXPECT_NE(rows[3].find("Desk iPad"), std::string::npos) << rows[3];

  h.delegate->toggleWireless();
  rows = titles(*menu);
  EXPECT_EQ(rows[1], "Enable Wireless");
  EXPECT_EQ(h.trace->count("wireless.stop"), 1u);
}

}  // namespace
}  // namespace lq
