// DNS-SD across two network namespaces, each with its own D-Bus and avahi-daemon: a listener
// advertised in one is browsed, resolved and connected to from the other; and the helper's
// side follows its avahi-daemon when that starts late and restarts.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "NetnsLab.h"
#include "support/Requirements.h"

namespace lq::net::testing {
namespace {

std::string probePath() {
  // Built next to this test.
  char self[4096]{};
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, n > 0 ? static_cast<std::size_t>(n) : 0);
  return path.substr(0, path.rfind('/') + 1) + "lq_dnssd_probe";
}

TEST(DnsSdIntegrationTest, AdvertisedListenerIsBrowsedResolvedAndReachedFromAnotherNamespace) {
  LQ_REQUIRE_NETNS();
  NetnsLab lab;
  ASSERT_TRUE(lab.ok());
  ASSERT_TRUE(lab.startAvahi(0)) << NetnsLab::contents(lab.host(0).dir + "/avahi.log");
  ASSERT_TRUE(lab.startAvahi(1)) << NetnsLab::contents(lab.host(1).dir + "/avahi.log");

  // No instance name: the service goes out under the host's name.
  std::string advertised = lab.spawn(0, probePath() + " advertise _lumiquill-wifi._tcp");
  for (int i = 0; i < 100 && NetnsLab::contents(advertised).find("port=") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_NE(NetnsLab::contents(advertised).find("port="), std::string::npos) << NetnsLab::contents(advertised);

  std::string seen = lab.output(1, probePath() + " browse _lumiquill-wifi._tcp");
  const std::string link = lab.host(1).link;
  EXPECT_NE(
      seen.find("result name=lqlabhost1 type=_lumiquill-wifi._tcp domain=local. interfaces=" + link + ":wiredEthernet"),
      std::string::npos)
      << seen;
  EXPECT_NE(seen.find("connected interface=" + link), std::string::npos) << seen;
  EXPECT_NE(seen.find("greeting=hello"), std::string::npos) << seen;
}

std::size_t count(const std::string& text, const std::string& fragment) {
  std::size_t n = 0;
  for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
  return n;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds timeout = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Host 0 is the computer, host 1 the phone. The computer's side advertises the wireless
// service and browses for cable Apps, as the helper does, from before its avahi-daemon runs.
TEST(DnsSdIntegrationTest, TheHelperSideFollowsItsDaemonStartingLateAndRestarting) {
  LQ_REQUIRE_NETNS();
  NetnsLab lab;
  ASSERT_TRUE(lab.ok());
  ASSERT_TRUE(lab.startAvahi(1)) << NetnsLab::contents(lab.host(1).dir + "/avahi.log");
  ASSERT_TRUE(lab.startBus(0));
  const std::string helper = lab.spawn(0, probePath() + " follow _lumiquill-wifi._tcp _lumiquill._tcp");
  auto helperSays = [&](const std::string& fragment) { return NetnsLab::contents(helper).find(fragment) != std::string::npos; };
  ASSERT_TRUE(waitFor([&] { return helperSays("state=waiting"); })) << NetnsLab::contents(helper);
  EXPECT_FALSE(helperSays("failed")) << NetnsLab::contents(helper);
  lab.spawn(1, probePath() + " advertise _lumiquill._tcp Phone");

  // The daemon starts after the helper.
  ASSERT_TRUE(lab.startAvahiDaemon(0)) << NetnsLab::contents(lab.host(0).dir + "/avahi.log");
  ASSERT_TRUE(waitFor([&] { return helperSays("names=Phone"); })) << NetnsLab::contents(helper);
  std::string seen = lab.output(1, probePath() + " browse _lumiquill-wifi._tcp");
  EXPECT_NE(seen.find("greeting=hello"), std::string::npos) << seen;

  // It restarts: the helper's side waits, then registers and browses anew.
  const auto resultsBefore = count(NetnsLab::contents(helper), "names=Phone");
  lab.stopAvahiDaemon(0);
  ASSERT_TRUE(waitFor([&] { return count(NetnsLab::contents(helper), "state=waiting") >= 2; }))
      << NetnsLab::contents(helper);
  ASSERT_TRUE(lab.startAvahiDaemon(0)) << NetnsLab::contents(lab.host(0).dir + "/avahi.log");
  ASSERT_TRUE(waitFor([&] { return count(NetnsLab::contents(helper), "names=Phone") > resultsBefore; }))
      << NetnsLab::contents(helper);
  // The browse is live, not a replay: an App that comes now is found.
  lab.spawn(1, probePath() + " advertise _lumiquill._tcp Tablet");
  ASSERT_TRUE(waitFor([&] { return helperSays("names=Phone,Tablet"); })) << NetnsLab::contents(helper);
  // And the wireless service is browsable and reachable again.
  seen = lab.output(1, probePath() + " browse _lumiquill-wifi._tcp");
  EXPECT_NE(seen.find("result name=lqlabhost1"), std::string::npos) << seen;
  EXPECT_NE(seen.find("greeting=hello"), std::string::npos) << seen;

  const std::string log = NetnsLab::contents(helper);
  EXPECT_EQ(count(log, "dnssd daemon unavailable"), 2u) << log;
  EXPECT_EQ(count(log, "dnssd daemon available"), 2u) << log;
  EXPECT_EQ(count(log, "failed"), 0u) << log;
}

}  // namespace
}  // namespace lq::net::testing
