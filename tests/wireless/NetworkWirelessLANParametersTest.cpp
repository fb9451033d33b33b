#include <gtest/gtest.h>

#include "wireless/HelperWirelessServiceConfiguration.h"
#include "wireless/NetworkWirelessLANParameters.h"

namespace lq {
namespace {

TEST(NetworkWirelessLANParametersTest, ProhibitsCellularOnly) {
  EXPECT_EQ(NetworkWirelessLANParameters::prohibitedInterfaceTypes(), std::set{net::InterfaceType::cellular});
  EXPECT_EQ(&NetworkWirelessLANParameters::prohibitedInterfaceTypes(),
            &NetworkWirelessLANParameters::prohibitedInterfaceTypes());
}

TEST(NetworkWirelessLANParametersTest, Table) {
  auto tls = std::make_shared<const net::TlsOptions>();
  const net::Interface en0{"en0", net::InterfaceType::wifi, 4};
  struct Case {
    const char* what;
    std::shared_ptr<const net::TlsOptions> tls;
    std::optional<net::Interface> required;
    bool peerToPeer;
    bool expectedPeerToPeer;
  } cases[] = {
      {"TLS, peer-to-peer", tls, std::nullopt, true, true},
      {"TLS, LAN only", tls, std::nullopt, false, false},
      {"required interface wins over peer-to-peer", tls, en0, true, false},
      {"plain TCP", nullptr, std::nullopt, true, true},
  };
  for (const auto& c : cases) {
    net::Parameters p = NetworkWirelessLANParameters::make(c.tls, c.required, c.peerToPeer);
    EXPECT_EQ(p.tls, c.tls) << c.what;
    EXPECT_EQ(p.requiredInterface, c.required) << c.what;
    EXPECT_EQ(p.includePeerToPeer, c.expectedPeerToPeer) << c.what;
    EXPECT_EQ(p.prohibitedInterfaceTypes, std::set{net::InterfaceType::cellular}) << c.what;
    EXPECT_FALSE(p.noDelay) << c.what;
    EXPECT_FALSE(p.requiredLocalEndpoint) << c.what;
  }
}

TEST(HelperWirelessServiceConfigurationTest, TheOneConfigurationAndItsEquality) {
  HelperWirelessServiceConfiguration configuration;
  EXPECT_EQ(configuration.serviceType, "_lumiquill-wifi._tcp");
  EXPECT_EQ(configuration.serviceDomain, "local.");
  EXPECT_EQ(configuration.pairingServiceName, "Lumiquill Pairing");
  EXPECT_EQ(configuration.tlsProfile.minimumTLSVersion, "TLSv1.3");
  EXPECT_FALSE(configuration.tlsProfile.allowsEarlyData);
  EXPECT_TRUE(configuration.tlsProfile.requiresMutualAuthentication);
  HelperWirelessServiceConfiguration other;
  EXPECT_EQ(configuration, other);
  other.tlsProfile.allowsEarlyData = true;
  EXPECT_NE(configuration, other);
  other = configuration;
  other.pairingServiceName = "Other";
  EXPECT_NE(configuration, other);
}

}  // namespace
}  // namespace lq
