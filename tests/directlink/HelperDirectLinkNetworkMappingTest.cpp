// What the cable connector sees of the network layer: interface kinds for the network layer's
// types, the prohibited types handed back, and path snapshots proven interface by interface.

#include <gtest/gtest.h>

#include "directlink/HelperDirectLinkNetworkMapping.h"
#include "platform/directlink/FakeDirectLinkProbe.h"

namespace lq {
namespace {

using Kind = HelperDirectLinkInterfaceKind;
using Type = net::InterfaceType;

TEST(HelperDirectLinkNetworkMappingTest, EachNetworkTypeHasTheKindOfTheSameName) {
  const std::vector<std::pair<Type, Kind>> table = {
      {Type::other, Kind::other},       {Type::wifi, Kind::wifi},
      {Type::cellular, Kind::cellular}, {Type::wiredEthernet, Kind::wiredEthernet},
      {Type::loopback, Kind::loopback},
  };
  for (const auto& [type, kind] : table) {
    EXPECT_EQ(helperDirectLinkInterfaceKind(type), kind) << net::interfaceTypeName(type);
    EXPECT_EQ(netInterfaceTypes({kind}), std::set<Type>{type}) << net::interfaceTypeName(type);
  }
  EXPECT_EQ(netInterfaceTypes({Kind::unknown}), std::set<Type>{Type::other}) << "unknown is handed back as other";
  EXPECT_EQ(netInterfaceTypes({Kind::wifi, Kind::cellular, Kind::loopback}),
            (std::set<Type>{Type::wifi, Type::cellular, Type::loopback}));
}

TEST(HelperDirectLinkNetworkMappingTest, APathSnapshotProvesEachInterfaceNow) {
  directlink::FakeDirectLinkProbe probe;
  probe.prove("enx1");
  net::Path path;
  path.status = net::PathStatus::satisfied;
  path.availableInterfaces = {{"enx1", Type::wiredEthernet, 5}, {"wlan0", Type::wifi, 3}};
  path.usedInterfaceTypes = {Type::wiredEthernet, Type::wifi};
  path.localEndpoint = net::HostPort{"169.254.1.1", 1, std::nullopt};

  auto snapshot = makePathSnapshot(path, probe);
  EXPECT_TRUE(snapshot.isSatisfied);
  EXPECT_TRUE(snapshot.hasLocalEndpoint);
  EXPECT_FALSE(snapshot.hasRemoteEndpoint);
  EXPECT_EQ(snapshot.interfaces, (std::vector<HelperDirectLinkInterfaceEvidence>{{"enx1", Kind::wiredEthernet, true},
                                                                                 {"wlan0", Kind::wifi, false}}));
  EXPECT_EQ(snapshot.usedKinds, (HelperDirectLinkInterfaceKindSet{Kind::wiredEthernet, Kind::wifi}));

  // Nothing is cached: the probe is asked again for every snapshot.
  probe.set("enx1", directlink::DirectLinkProbeAnswer::queryFailed);
  EXPECT_FALSE(makePathSnapshot(path, probe).interfaces[0].directLinkProven);
  EXPECT_EQ(probe.questionsAbout("enx1"), 2);
  path.status = net::PathStatus::unsatisfied;
  EXPECT_FALSE(makePathSnapshot(path, probe).isSatisfied);
}

}  // namespace
}  // namespace lq
