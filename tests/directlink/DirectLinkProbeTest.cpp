// The kernel probe: refused for everything this machine has (loopback, veth pairs, names that
// name nothing). A real phone is not attached in tests; the allow-list decision itself is
// tested on driver names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/directlink/DirectLinkProbe.h"
#include "platform/directlink/FakeDirectLinkProbe.h"
#include "platform/directlink/InterfaceType.h"
#include "support/Requirements.h"
#include "support/TempDir.h"

namespace lq::directlink {
namespace {

TEST(DirectLinkProbe, AllowListHoldsOnlyThePhoneDriver) {
  struct Case {
    const char* driver;
    bool allowed;
  } cases[] = {
      {"ipheth", true},
      // Generic USB class drivers also drive ordinary USB Ethernet adapters.
      {"cdc_ether", false},
      {"cdc_ncm", false},
      {"rndis_host", false},
      {"cdc_eem", false},
      {"cdc_subset", false},
      {"r8152", false},
      {"ax88179_178a", false},
      {"veth", false},
      {"e1000e", false},
      {"", false},
      {"IPHETH", false},
      {"ipheth ", false},
      {"ipheth2", false},
      {"iphet", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPhoneUsbNetworkingDriver(c.driver), c.allowed) << c.driver;
}

TEST(DirectLinkProbe, RefusesWhatCannotBeAnInterfaceName) {
  EXPECT_EQ(lumiquill_helper_is_direct_link_interface(nullptr), 0);
  EXPECT_EQ(lumiquill_helper_is_direct_link_interface(""), 0);
  EXPECT_EQ(systemDirectLinkProbe().probe(""), DirectLinkProbeAnswer::notDirectLink);
  // 16 bytes: longer than any interface name; refused, not looked up under its first 15.
  EXPECT_EQ(systemDirectLinkProbe().probe("lo0123456789abcd"), DirectLinkProbeAnswer::notDirectLink);
  EXPECT_EQ(systemDirectLinkProbe().probe(std::string_view("lo\0x", 4)), DirectLinkProbeAnswer::notDirectLink);
}

TEST(DirectLinkProbe, RefusesLoopbackAndUnknownNames) {
  EXPECT_EQ(lumiquill_helper_is_direct_link_interface("lo"), 0);
  EXPECT_NE(systemDirectLinkProbe().probe("lo"), DirectLinkProbeAnswer::directLink);
  EXPECT_EQ(lumiquill_helper_is_direct_link_interface("lqnosuchif0"), 0);
  EXPECT_EQ(systemDirectLinkProbe().probe("lqnosuchif0"), DirectLinkProbeAnswer::queryFailed);
}

TEST(FakeDirectLinkProbe, AnswersFromItsTableAndCountsQuestions) {
  FakeDirectLinkProbe probe;
  probe.prove("en7");
  probe.set("en8", DirectLinkProbeAnswer::queryFailed);
  EXPECT_TRUE(probe.isDirectLink("en7"));
  EXPECT_FALSE(probe.isDirectLink("en8"));
  EXPECT_FALSE(probe.isDirectLink("en9"));
  EXPECT_TRUE(probe.isDirectLink("en7"));
  EXPECT_EQ(probe.questionsAbout("en7"), 2);
}

// A network namespace of the test's own, removed again; both ends of a veth pair live in it,
// so nothing is added to the machine's own network.
class ScopedNetworkNamespace {
 public:
  ScopedNetworkNamespace() : name_("lqdl" + std::to_string(::getpid())) { ok_ = run("ip netns add " + name_); }
  ~ScopedNetworkNamespace() {
    if (ok_) run("ip netns del " + name_);
  }
  bool ok() const { return ok_; }
  bool ip(const std::string& args) const { return run("ip -n " + name_ + " " + args); }

  // Runs `body` on a thread that has entered the namespace.
  void inside(const std::function<void()>& body) const {
    std::thread([&] {
      int fd = ::open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
      ::close(fd);
      body();
    }).join();
  }

 private:
  static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
  std::string name_;
  bool ok_ = false;
};

TEST(DirectLinkProbeInNamespace, RefusesVethPairsWhateverTheirNames) {
  LQ_REQUIRE_NETNS();
  ScopedNetworkNamespace ns;
  ASSERT_TRUE(ns.ok());
  ASSERT_TRUE(ns.ip("link add lqcable0 type veth peer name lqcable1"));
  // A name that looks like a phone's interface proves nothing: the driver decides.
  ASSERT_TRUE(ns.ip("link add ipheth0 type veth peer name usb0"));
  ASSERT_TRUE(ns.ip("link set lo up"));
  ASSERT_TRUE(ns.ip("link set lqcable0 up"));
  ASSERT_TRUE(ns.ip("link set lqcable1 up"));
  ns.inside([] {
    for (const char* name : {"lqcable0", "lqcable1", "ipheth0", "usb0"}) {
      EXPECT_EQ(systemDirectLinkProbe().probe(name), DirectLinkProbeAnswer::notDirectLink) << name;
      EXPECT_EQ(lumiquill_helper_is_direct_link_interface(name), 0) << name;
    }
    EXPECT_EQ(lumiquill_helper_is_direct_link_interface("lo"), 0);
    EXPECT_EQ(systemDirectLinkProbe().probe("eth0"), DirectLinkProbeAnswer::queryFailed);
  });
}

TEST(InterfaceType, ClassifiesLoopback) { EXPECT_EQ(interfaceTypeOf("lo"), InterfaceType::loopback); }

TEST(InterfaceType, ClassifiesFromSysfs) {
  lq::testing::TempDir root;
  auto make = [&](const std::string& name, const std::string& type, const std::string& flags, const std::string& uevent,
                  bool wirelessDir = false) {
    auto dir = root / name;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "type") << type << "\n";
    std::ofstream(dir / "flags") << flags << "\n";
    std::ofstream(dir / "uevent") << uevent;
    if (wirelessDir) std::filesystem::create_directories(dir / "wireless");
  };
  make("lo", "772", "0x9", "INTERFACE=lo\nIFINDEX=1\n");
  make("wlp2s0", "1", "0x1003", "DEVTYPE=wlan\nINTERFACE=wlp2s0\n", true);
  make("wlan9", "1", "0x1003", "INTERFACE=wlan9\n", true);
  make("wwan0", "1", "0x1003", "DEVTYPE=wwan\nINTERFACE=wwan0\n");
  make("eth0", "1", "0x1003", "INTERFACE=eth0\n");
  make("tun0", "65534", "0x1091", "DEVTYPE=tun\n");
  make("odd", "x", "0x0", "");
  const std::string sysfs = root.path().string();

  struct Case {
    const char* name;
    std::optional<InterfaceType> expected;
  } cases[] = {
      {"lo", InterfaceType::loopback},
      {"wlp2s0", InterfaceType::wifi},
      {"wlan9", InterfaceType::wifi},
      {"wwan0", InterfaceType::cellular},
      {"eth0", InterfaceType::wiredEthernet},
      {"tun0", InterfaceType::other},
      {"odd", std::nullopt},
      {"missing", std::nullopt},
      {"", std::nullopt},
      {"..", std::nullopt},
      {"../lo", std::nullopt},
      {"a-very-long-name0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(interfaceTypeOf(c.name, sysfs), c.expected) << c.name;
}

}  // namespace
}  // namespace lq::directlink
