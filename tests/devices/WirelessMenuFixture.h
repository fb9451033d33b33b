#pragma once
// The wireless menu controller over the shell's real status menu and the settings coordinator on
// virtual time (CoordinatorFixture), with a fake alert presenter, a recording cable connector
// and a recorded recovery listener. The menu model is printed as text for comparisons.

#include <memory>
#include <string>
#include <vector>

#include "CoordinatorFixture.h"
#include "app/HelperStatusMenu.h"
#include "app/ShellTestSupport.h"
#include "devices/HelperWirelessMenuController.h"
#include "directlink/testing/RecordingTransportConnector.h"
#include "platform/ui/testing/FakeUserInterface.h"

namespace lq::testing {

// One line per item: the title (or "---"), then " [hidden]", " [disabled]" (what the user
// cannot choose) and " [on]"; submenu items follow their item, indented by two spaces.
inline void renderItem(std::string& out, const ui::MenuItem& item, int depth) {
  out += std::string(static_cast<std::size_t>(depth) * 2, ' ');
  out += item.isSeparator() ? std::string("---") : item.title();
  if (item.isHidden()) out += " [hidden]";
  if (!item.isSeparator() && !item.isEffectivelyEnabled()) out += " [disabled]";
  if (item.state() == ui::MenuItemState::on) out += " [on]";
  out += "\n";
  if (const auto& submenu = item.submenu())
    for (const auto& child : submenu->items()) renderItem(out, *child, depth + 1);
}

class WirelessMenuFixture : public CoordinatorFixture {
 public:
  using Controller = HelperWirelessMenuController;

  void SetUp() override {
    CoordinatorFixture::SetUp();
    makeController();
  }

  // The delegate's wiring, as the application shell does it at launch.
  void makeController() {
    HelperStatusMenu::Actions actions;
    actions.toggleWireless = [this] {
      if (controller_) controller_->toggleWireless();
    };
    actions.pairWirelessDevice = [] {};
    actions.cancelWirelessPairing = [] {};
    statusMenu_ = HelperStatusMenu::make(
        {}, [this] { return stateInputs_; }, actions);

    Controller::Dependencies dependencies;
    dependencies.coordinator = coordinator_;
    dependencies.rows = statusMenu_->wirelessMenuRows();
    dependencies.alerts = alertPresenter_ ? alertPresenter_ : alerts_;
    std::weak_ptr<HelperStatusMenu> statusMenu = statusMenu_;
    dependencies.state = [statusMenu] {
      auto menu = statusMenu.lock();
      return menu ? menu->state() : HelperState::setupRequired;
    };
    dependencies.prepareSupportSnapshot = [this](const HelperWirelessSnapshot& snapshot) {
      supportSnapshots_.push_back(snapshot);
    };
    dependencies.transportConnector = [this]() -> std::shared_ptr<HelperTransportConnector> { return connector_; };
    dependencies.recoveryListener = recoveryListener();
    Controller::Environment environment;
    environment.mainQueue = main_;
    controller_ = Controller::make(std::move(dependencies), std::move(environment));
    controller_->installCoordinatorHandlers();
    std::weak_ptr<Controller> weak = controller_;
    statusMenu_->setHooks({[weak] {
                             if (auto controller = weak.lock()) controller->refreshWirelessMenu();
                           },
                           nullptr});
  }

  Controller::RecoveryListener recoveryListener() {
    return {[this] { recoveryCalls_.push_back("start"); }, [this] { recoveryCalls_.push_back("stop"); },
            [this] { recoveryCalls_.push_back("cancelSession"); }};
  }

  // The wireless part of the status menu: from the toggle to the separator after the device
  // rows.
  std::string wirelessPart() const {
    const auto& menu = *statusMenu_->menu();
    std::string out;
    auto index = menu.indexOf(*statusMenu_->wirelessToggleItem());
    for (auto i = static_cast<std::size_t>(index); i < menu.size() && !menu.itemAt(i)->isSeparator(); ++i)
      renderItem(out, *menu.itemAt(i), 0);
    return out;
  }

  // The device row whose title begins with `name`, or null.
  std::shared_ptr<ui::MenuItem> rowNamed(const std::string& name) const {
    for (const auto& item : controller_->wirelessPeerItems())
      if (item->title().starts_with(name)) return item;
    return nullptr;
  }
  // The row's submenu item with `identifier`, or null.
  static std::shared_ptr<ui::MenuItem> entry(const std::shared_ptr<ui::MenuItem>& row, std::string_view identifier) {
    if (!row || !row->submenu()) return nullptr;
    return row->submenu()->itemWithIdentifier(std::string(identifier));
  }

  void name(const Bytes& id, const std::string& advertised) { nameStore_->saveDisplayName(advertised, id); }
  // Selects `id` and lets the cable side confirm it.
  void selectConfirmed(const Bytes& id) {
    ASSERT_TRUE(coordinator_->selectDevice(id));
    run();
  }
  std::size_t refreshes() const { return supportSnapshots_.size(); }

  ShellScope shell_;
  HelperStatusMenu::StateInputs stateInputs_{true, false, false};
  std::shared_ptr<HelperStatusMenu> statusMenu_;
  std::shared_ptr<ui::testing::FakeAlertPresenter> alerts_ = std::make_shared<ui::testing::FakeAlertPresenter>();
  // Another presenter (a toolkit's) in place of the fake, when set before makeController().
  std::shared_ptr<ui::AlertPresenter> alertPresenter_;
  std::shared_ptr<RecordingTransportConnector> connector_ = std::make_shared<RecordingTransportConnector>();
  std::shared_ptr<Controller> controller_;
  std::vector<HelperWirelessSnapshot> supportSnapshots_;
  std::vector<std::string> recoveryCalls_;
};

}  // namespace lq::testing
