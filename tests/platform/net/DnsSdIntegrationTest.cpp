// DNS-SD across two network namespaces, each with its own D-Bus and avahi-daemon: a listener
// advertised in one is browsed, resolved and connected to from the other.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace lq::net::testing
