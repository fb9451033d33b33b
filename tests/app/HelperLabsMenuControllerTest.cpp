// The Labs switch: one notification per real change, and the wireless runtime turning its
// Bluetooth relay listeners on and off when the switch flips.

#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "app/HelperLabsMenuController.h"
#include "platform/net/testing/RecordingServiceAdvertiser.h"
#include "platform/testing/VirtualTime.h"
#include "wireless/HelperBluetoothLabs.h"
#include "wireless/HelperWirelessNetworkRuntime.h"
#include "wireless/ManagedWirelessTLSIdentityProvider.h"
#include "wireless/TrustStorePresentedPeerProvider.h"
#include "wireless/WirelessTlsFixture.h"
#include "wireless/testing/ScriptedListener.h"

namespace lq {
namespace {

class HelperLabsMenuControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    observer_ = center_.addObserver(std::string(HelperBluetoothLabs::didChange), shell_.defaults.get(), main_,
                                    [this](const Notification&) { ++notifications_; });
  }
  void TearDown() override { center_.removeObserver(observer_); }

  testing::ShellScope shell_;
  testing::VirtualScheduler scheduler_;
  std::shared_ptr<testing::VirtualQueue> main_ = scheduler_.makeMainQueue();
  NotificationCenter center_;
  NotificationCenter::Token observer_ = 0;
  int notifications_ = 0;
};

TEST_F(HelperLabsMenuControllerTest, TheSwitchShowsTheFlagAndEachRealChangeIsPostedOnce) {
  auto labs = HelperLabsMenuController::make(shell_.defaults, center_);
  EXPECT_EQ(labs->item()->title(), "Labs");
  EXPECT_EQ(labs->item()->submenu()->title(), "Labs");
  EXPECT_FALSE(labs->item()->submenu()->autoenablesItems());
  ASSERT_EQ(labs->item()->submenu()->size(), 1u);
  EXPECT_EQ(labs->bluetoothItem()->title(), "Bluetooth Connection");
  EXPECT_EQ(labs->bluetoothItem()->toolTip(),
            "Experimental; off by default. Also enable Bluetooth in the Lumiquill App’s Labs settings.");
  EXPECT_EQ(labs->bluetoothItem()->state(), ui::MenuItemState::off);

  // Off while absent: nothing written, nothing posted.
  HelperBluetoothLabs::setEnabled(false, *shell_.defaults, center_);
  scheduler_.runUntilIdle();
  EXPECT_FALSE(shell_.defaults->contains(HelperBluetoothLabs::key));
  EXPECT_EQ(notifications_, 0);

  EXPECT_TRUE(labs->bluetoothItem()->performAction());
  EXPECT_EQ(shell_.defaults->storedBool(HelperBluetoothLabs::key), true);
  EXPECT_EQ(labs->bluetoothItem()->state(), ui::MenuItemState::on);
  EXPECT_TRUE(labs->bluetoothItem()->performAction());
  scheduler_.runUntilIdle();
  EXPECT_EQ(shell_.defaults->storedBool(HelperBluetoothLabs::key), false);
  EXPECT_EQ(labs->bluetoothItem()->state(), ui::MenuItemState::off);
  EXPECT_EQ(notifications_, 2);

  HelperBluetoothLabs::setEnabled(false, *shell_.defaults, center_);
  scheduler_.runUntilIdle();
  EXPECT_EQ(notifications_, 2);

  shell_.select("de");
  labs->refreshLocalization();
  EXPECT_EQ(labs->item()->title(), "Experimentelle Funktionen");
  EXPECT_EQ(labs->bluetoothItem()->title(), "Bluetooth-Verbindung");
}

TEST_F(HelperLabsMenuControllerTest, TheWirelessRuntimeStartsAndStopsItsRelayListenersWithTheSwitch) {
  testing::WirelessTlsFixture tls;
  testing::ScriptedListenerFactory listeners;
  HelperWirelessRuntimeEnvironment environment;
  environment.mainQueue = main_;
  environment.advertiser = std::make_shared<net::testing::RecordingServiceAdvertiser>();
  environment.makeListener = [&](net::ListenerConfiguration c) { return listeners.make(std::move(c)); };
  environment.notificationCenter = &center_;
  class IdlePeripheral final : public BluetoothL2CAPPeripheralControlling {
   public:
    void start(std::uint16_t, Bytes) override {}
    void setPairingPort(std::optional<std::uint16_t>) override {}
    void stop() override {}
  };
  environment.bluetooth = std::make_shared<IdlePeripheral>();
  auto runtime = HelperWirelessNetworkRuntime::make(
      std::make_shared<ManagedWirelessTLSIdentityProvider>(tls.identityManager()),
      std::make_shared<TrustStorePresentedPeerProvider>(tls.trustStore_),
      scheduler_.makeQueue("Lumiquill.Wireless.Listener"), HelperWirelessNetworkRuntime::defaultAuthenticationTimeout,
      [] { return std::nullopt; }, shell_.defaults, environment);
  runtime->start(HelperWirelessServiceConfiguration(), true);
  scheduler_.runUntilIdle();
  listeners.listeners().at(0)->moveTo(net::ListenerState::ready());
  scheduler_.runUntilIdle();
  ASSERT_TRUE(runtime->hasInputListener());
  EXPECT_FALSE(runtime->hasBluetoothListener(false));

  auto labs = HelperLabsMenuController::make(shell_.defaults, center_);
  labs->toggleBluetooth();
  scheduler_.runUntilIdle();
  EXPECT_TRUE(runtime->hasBluetoothListener(false));
  EXPECT_EQ(listeners.live().size(), 2u);
  labs->toggleBluetooth();
  scheduler_.runUntilIdle();
  EXPECT_FALSE(runtime->hasBluetoothListener(false));
  EXPECT_EQ(listeners.live().size(), 1u);
  runtime->stop();
}

}  // namespace
}  // namespace lq
