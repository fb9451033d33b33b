// The permission poll against a display of the test's own: while Xvfb runs the helper may post;
// when the display server goes away the next tick turns input off with one transition line, and
// when it comes back (same display) a later tick turns it on again with one line. The poll and
// the event system's reconnect pacing run on virtual time.

#include <gtest/gtest.h>

#include "app/AppDelegateHarness.h"
#include "platform/events/X11EventSystem.h"
#include "platform/events/XvfbServer.h"

namespace lq {
namespace {

using namespace std::chrono_literals;
using testing::DelegateHarness;

TEST(PermissionPollX11, ADisplayServerThatGoesAndComesBackIsOneTransitionEachWay) {
  auto server = testing::XvfbServer::start(800, 600);
  LQ_REQUIRE_XVFB(server);
  DelegateHarness h;
  std::shared_ptr<events::X11EventSystem> x11;
  h.openEventSystem = [&] {
    x11 = events::X11EventSystem::open(server->displayName(), h.scheduler().clock());
    return HelperEventSystem{x11, x11, x11, [x11] {
                               x11->refreshConnection();
                               return x11->hasPostEventAccess();
                             }};
  };
  h.launch();
  ASSERT_TRUE(h.delegate->postEventAccessGranted()) << "Xvfb offers XTEST";
  ASSERT_TRUE(h.delegate->inputEngine()->isInputEnabled());
  h.trace->clear();

  server->stop();
  h.scheduler().advance(3s);
  EXPECT_EQ(h.trace->count("log cg_event_post_access_transition"), 1u) << h.trace->text();
  EXPECT_EQ(h.trace->count("log cg_event_post_access_transition from=true to=false"), 1u);
  EXPECT_FALSE(h.delegate->inputEngine()->isInputEnabled());
  EXPECT_EQ(h.delegate->state(), HelperState::setupRequired);

  ASSERT_TRUE(server->restart());
  h.trace->clear();
  h.scheduler().advance(3s);
  EXPECT_EQ(h.trace->count("log cg_event_post_access_transition"), 1u) << h.trace->text();
  EXPECT_EQ(h.trace->count("log cg_event_post_access_transition from=false to=true"), 1u);
  EXPECT_TRUE(h.delegate->inputEngine()->isInputEnabled());
  EXPECT_EQ(h.delegate->state(), HelperState::running);
}

}  // namespace
}  // namespace lq
