#include <gtest/gtest.h>

#include "platform/net/Endpoint.h"
#include "platform/net/Interface.h"

namespace lq::net {
namespace {

TEST(InterfacesTest, LoopbackIsListedWithItsKind) {
  auto all = currentInterfaces();
  auto lo = std::find_if(all.begin(), all.end(), [](const Interface& i) { return i.name == "lo"; });
  ASSERT_NE(lo, all.end());
  EXPECT_EQ(lo->type, InterfaceType::loopback);
  EXPECT_GT(lo->index, 0u);
  EXPECT_EQ(interfaceTypeOf("lo"), InterfaceType::loopback);
  EXPECT_EQ(interfaceNamed("lo"), *lo);
}

TEST(InterfacesTest, UnknownNamesHaveNoInterface) {
  EXPECT_FALSE(interfaceNamed("lqnosuch0"));
  EXPECT_FALSE(interfaceNamed(""));
  EXPECT_FALSE(interfaceNamed("a-name-longer-than-ifnamsiz"));
  EXPECT_EQ(interfaceTypeOf("lqnosuch0"), InterfaceType::other);
}

TEST(InterfacesTest, TypeNames) {
  EXPECT_EQ(interfaceTypeName(InterfaceType::other), "other");
  EXPECT_EQ(interfaceTypeName(InterfaceType::wifi), "wifi");
  EXPECT_EQ(interfaceTypeName(InterfaceType::cellular), "cellular");
  EXPECT_EQ(interfaceTypeName(InterfaceType::wiredEthernet), "wiredEthernet");
  EXPECT_EQ(interfaceTypeName(InterfaceType::loopback), "loopback");
}

TEST(EndpointTest, Descriptions) {
  EXPECT_EQ(describe(HostPort{"192.0.2.1", 80, std::nullopt}), "192.0.2.1:80");
  EXPECT_EQ(describe(HostPort{"fe80::1", 80, "eth0"}), "[fe80::1%eth0]:80");
  EXPECT_EQ(describe(ServiceEndpoint{"iPad", "_lumiquill._tcp", "local.", std::nullopt}),
            "iPad._lumiquill._tcp.local.");
}

}  // namespace
}  // namespace lq::net
