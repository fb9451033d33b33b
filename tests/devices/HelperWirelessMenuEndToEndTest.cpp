// The wireless menu over the real wireless runtime, the coordinator and two test Apps on
// loopback: the rows follow the Apps' connections, "Use This Device" moves the input and
// "Unpair" closes the App's connection and takes its row away. The cable side is a recording
// connector whose confirmations the test releases.

#include <gtest/gtest.h>

#include <algorithm>

#include "CoordinatorEndToEndFixture.h"
#include "app/HelperStatusMenu.h"
#include "app/ShellTestSupport.h"
#include "devices/HelperWirelessMenuController.h"
#include "directlink/testing/RecordingTransportConnector.h"
#include "platform/ui/testing/FakeUserInterface.h"

namespace lq {
namespace {

using namespace std::chrono_literals;
using testing::TestApp;
using Controller = HelperWirelessMenuController;

class HelperWirelessMenuEndToEndTest : public testing::CoordinatorEndToEndFixture {
 protected:
  void TearDown() override {
    main_.queue()->sync([this] {
      controller_.reset();
      statusMenu_.reset();
    });
    CoordinatorEndToEndFixture::TearDown();
  }

  // The composition root's wiring, then the shell's: the status menu and the wireless menu.
  void wireRuntime() override {
    CoordinatorEndToEndFixture::wireRuntime();
    connector_->setHoldsCompletions(true);
    main_.queue()->sync([this] {
      statusMenu_ = HelperStatusMenu::make({}, [] { return HelperStatusMenu::StateInputs{true, false, false}; }, {});
      Controller::Dependencies dependencies;
      dependencies.coordinator = coordinator_;
      dependencies.rows = statusMenu_->wirelessMenuRows();
      dependencies.alerts = std::make_shared<ui::testing::FakeAlertPresenter>();
      dependencies.state = [] { return HelperState::running; };
      dependencies.transportConnector = [connector = connector_] { return connector; };
      Controller::Environment environment;
      environment.mainQueue = main_.queue();
      controller_ = Controller::make(std::move(dependencies), std::move(environment));
      controller_->installCoordinatorHandlers();
    });
  }

  // The titles of the device rows, read on the main queue.
  std::vector<std::string> rows() {
    std::vector<std::string> titles;
    main_.queue()->sync([&] {
      for (const auto& row : controller_->wirelessPeerItems()) titles.push_back(row->title());
    });
    return titles;
  }
  // Waits until the rows hold every title of `expected` and `count` rows in all.
  bool rowsBecome(const std::vector<std::string>& expected, std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto titles = rows();
      if (titles.size() == count && std::ranges::all_of(expected, [&](const std::string& title) {
            return std::ranges::find(titles, title) != titles.end();
          }))
        return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Chooses the submenu entry of the row that begins with `name`, on the main queue.
  bool choose(const std::string& name, std::string_view identifier) {
    bool chosen = false;
    main_.queue()->sync([&] {
      for (const auto& row : controller_->wirelessPeerItems())
        if (row->title().starts_with(name) && row->submenu())
          if (auto item = row->submenu()->itemWithIdentifier(std::string(identifier))) chosen = item->performAction();
    });
    return chosen;
  }
  // The cable side confirms every selection so far.
  void confirm() {
    ASSERT_TRUE(eventually([&](Coordinator&) { return connector_->pendingCompletionCount() > 0; }));
    connector_->completePending();
  }

  testing::ShellScope shell_;
  std::shared_ptr<testing::RecordingTransportConnector> connector_ =
      std::make_shared<testing::RecordingTransportConnector>();
  std::shared_ptr<HelperStatusMenu> statusMenu_;
  std::shared_ptr<Controller> controller_;
};

TEST_F(HelperWirelessMenuEndToEndTest, RowsFollowTheAppsAndTheirEntriesMoveInputAndUnpair) {
  startWireless(sink_);
  main_.queue()->sync([&] { controller_->refreshWirelessMenu(); });
  auto before = rows();
  ASSERT_EQ(before.size(), 2u);
  for (const auto& title : before) EXPECT_TRUE(title.ends_with(" — Offline")) << title;

  auto first = authenticated(first_, "First");
  ASSERT_TRUE(first && first->sendHello());
  ASSERT_TRUE(rowsBecome({"First — Authenticated"}, 2)) << "waits for the cable side";
  confirm();
  ASSERT_TRUE(first->receiveHelloAcknowledgement());
  ASSERT_TRUE(first->movePointer(1, 0));
  ASSERT_EQ(poster_->waitForPosted(1).size(), 1u);
  EXPECT_TRUE(rowsBecome({"First — Connected"}, 2));

  auto second = authenticated(second_, "Second");
  ASSERT_TRUE(second && second->sendHello());
  EXPECT_TRUE(rowsBecome({"First — Connected", "Second — Authenticated"}, 2)) << "standby";

  // "Use This Device" on the second App's row.
  ASSERT_TRUE(choose("Second", Controller::selectIdentifier));
  EXPECT_TRUE(first->waitForClose()) << "the first App's session stopped";
  confirm();
  EXPECT_EQ(connector_->selectedIdentity(), idOf(second_));
  ASSERT_TRUE(second->receiveHelloAcknowledgement());
  ASSERT_TRUE(second->movePointer(0, 3));
  auto posted = poster_->waitForPosted(2);
  ASSERT_GE(posted.size(), 2u);
  EXPECT_EQ(posted.back().event.location().y, 403) << "the second App drives the pointer";
  EXPECT_TRUE(rowsBecome({"First — Offline", "Second — Connected"}, 2));

  // "Unpair" on its row.
  ASSERT_TRUE(choose("Second", Controller::unpairIdentifier));
  EXPECT_TRUE(second->waitForClose());
  EXPECT_TRUE(rowsBecome({"First — Offline"}, 1));
}

}  // namespace
}  // namespace lq
