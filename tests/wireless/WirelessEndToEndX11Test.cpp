// End to end onto a real display: a test App drives the pointer of a private Xvfb through the
// wireless side, and a window of another X client sees the click.

#include <gtest/gtest.h>

#include "WirelessEndToEndFixture.h"
#include "platform/events/X11EventSystem.h"
#include "platform/events/X11TestWindow.h"
#include "platform/events/XvfbServer.h"
#include "support/ObservedPoster.h"

namespace lq {
namespace {

using testing::ObservedXEvent;
using testing::TestApp;

class WirelessEndToEndX11Test : public ::testing::Test, protected testing::WirelessEndToEndFixture {
 protected:
  void SetUp() override {
    server_ = testing::XvfbServer::start();
    LQ_REQUIRE_XVFB(server_);
    x11_ = events::X11EventSystem::open(server_->displayName());
    ASSERT_TRUE(x11_->hasPostEventAccess());
    storeRecords({recordFor(phone_.certificateDER)});
    startWireless(testing::makeEventSink(CGEventInputSink::linuxPlatform(x11_), commands_));
  }
  void TearDown() override { stopWireless(); }

  std::unique_ptr<testing::XvfbServer> server_;
  std::shared_ptr<events::X11EventSystem> x11_;
  net::testing::TestCredential phone_ = TestApp::makeCredential("Phone");
};

TEST_F(WirelessEndToEndX11Test, TheAppMovesTheRealCursorAndClicksIntoAWindow) {
  auto window = testing::X11TestWindow::open(server_->displayName(), 0, 0, 1200, 900);
  ASSERT_TRUE(window);
  window->warpPointer(300, 200);
  auto app = helloApp(phone_);
  ASSERT_TRUE(app);

  ASSERT_TRUE(app->movePointer(40, 25));
  ASSERT_TRUE(app->click());
  ASSERT_TRUE(app->ping(1));
  ASSERT_TRUE(app->receivePong()) << "everything before the ping has been posted";
  ASSERT_TRUE(x11_->synchronize());
  EXPECT_EQ(x11_->location(), (Point{340, 225})) << "the real cursor moved";

  std::vector<ObservedXEvent> buttons;
  for (const auto& e : window->collect())
    if (e.kind == ObservedXEvent::Kind::buttonPress || e.kind == ObservedXEvent::Kind::buttonRelease)
      buttons.push_back(e);
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0], (ObservedXEvent{ObservedXEvent::Kind::buttonPress, 340, 225, 1, 0, {}}));
  EXPECT_EQ(buttons[1].kind, ObservedXEvent::Kind::buttonRelease);
  EXPECT_EQ(buttons[1].button, 1u);
}

}  // namespace
}  // namespace lq
