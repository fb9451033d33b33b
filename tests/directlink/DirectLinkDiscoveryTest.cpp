// Discovery of the cable connector on virtual time: the browser and its states, which results
// become authorized candidates and in which order they are tried, the per-appearance attempt
// bookkeeping, and the bounded metadata log.

#include "DirectLinkConnectorHarness.h"

namespace lq::testing {
namespace {

class DirectLinkDiscoveryTest : public DirectLinkConnectorHarness {
 protected:
  std::string attemptedInterface(std::size_t i) {
    return std::get<net::ServiceEndpoint>(made_.at(i).endpoint).interfaceName.value_or("");
  }
};

TEST_F(DirectLinkDiscoveryTest, BrowsesTheCableServiceOnceAndAfreshAfterAStop) {
  start();
  start();
  ASSERT_EQ(browsers_.size(), 1u);
  EXPECT_EQ(browser().descriptor().type, "_lumiquill._tcp");
  EXPECT_EQ(browser().descriptor().domain, "") << "the default browse domains";
  EXPECT_EQ(browser().parameters().prohibitedInterfaceTypes,
            (std::set<net::InterfaceType>{net::InterfaceType::wifi, net::InterfaceType::cellular,
                                          net::InterfaceType::loopback}));
  EXPECT_FALSE(browser().parameters().includePeerToPeer);
  EXPECT_TRUE(browser().isStarted());

  auto old = browsers_[0];
  connector_->stop(nullptr);
  start();
  ASSERT_EQ(browsers_.size(), 2u);
  EXPECT_TRUE(old->isCancelled());
  old->deliver({cableResult("Phone")});
  run();
  EXPECT_TRUE(made_.empty()) << "the old browser's late results change nothing";
}

TEST_F(DirectLinkDiscoveryTest, BrowserStates) {
  start();
  browser().moveTo({net::BrowserState::Kind::ready, std::nullopt});
  browser().moveTo({net::BrowserState::Kind::waiting, net::NetError::dns(-65537)});
  run();
  EXPECT_TRUE(
      logged("DirectLink browse ready discovery_scope=observation_only mixed_wired_results_visible=true "
             "authorization_deferred=true"));
  EXPECT_TRUE(logged("DirectLink browse waiting error=dns(-65537)"));
  EXPECT_EQ(levelOf("DirectLink browse waiting"), LogLevel::error);
  EXPECT_FALSE(browser().isCancelled()) << "a waiting browser stays";

  browser().moveTo({net::BrowserState::Kind::failed, net::NetError::dns(-65537)});
  run();
  EXPECT_TRUE(logged("DirectLink browse failed error=dns(-65537)"));
  EXPECT_TRUE(logged("; connection authorization remains fail-closed"));
  EXPECT_TRUE(browser().isCancelled());
  EXPECT_FALSE(state().hasBrowser);
  // A failed browser is not restarted: discovery stays on without one until stop and start.
  start();
  EXPECT_EQ(browsers_.size(), 1u);
  EXPECT_TRUE(state().discoveryRunning);
  connector_->stop(nullptr);
  start();
  EXPECT_EQ(browsers_.size(), 2u);
}

TEST_F(DirectLinkDiscoveryTest, OnlyResultsOnAProvenInterfaceAreTriedInInterfaceThenKeyOrder) {
  probe_->prove("en7");
  probe_->prove("en10");
  start();
  const std::vector<net::BrowseResult> results = {
      result("Laptop", {net::Interface{"eth0", net::InterfaceType::wiredEthernet, 2}}),  // not a cable
      result("Phone", {net::Interface{"wlan0", net::InterfaceType::wifi, 3},
                       net::Interface{"en7", net::InterfaceType::other, 9}}),
      result("Pad", {net::Interface{"en10", net::InterfaceType::wiredEthernet, 10}}),
  };
  deliver(results);
  EXPECT_TRUE(logged("DirectLink browse results total=3 authorized_candidates=2"));
  ASSERT_EQ(made_.size(), 1u);
  EXPECT_EQ(attemptedInterface(0), "en10") << "interface names in text order";
  EXPECT_EQ(made_[0].parameters.requiredInterface->name, "en10");

  // The other authorized candidate is tried once the first gives up; the unproven never.
  made_[0].connection->moveTo(net::ConnectionState::waiting(net::NetError::posix(EHOSTUNREACH)));
  run();
  advance(5s);
  deliver(results);
  ASSERT_EQ(made_.size(), 2u);
  EXPECT_EQ(attemptedInterface(1), "en7");
  EXPECT_GT(probe_->questionsAbout("eth0"), 0) << "asked, and refused";

  // Two candidates on one interface are tried in key order.
  made_.clear();
  browsers_.clear();
  makeConnector();
  start();
  deliver({cableResult("Zed"), cableResult("Amy")});
  ASSERT_EQ(made_.size(), 1u);
  EXPECT_EQ(std::get<net::ServiceEndpoint>(made_[0].endpoint).name, "Amy");
}

TEST_F(DirectLinkDiscoveryTest, AnEndpointIsAttemptedOncePerAppearance) {
  start();
  deliver({cableResult("Phone")});
  // Ends without a retry.
  advance(5s);
  ASSERT_FALSE(state().hasPrimary);
  deliver({cableResult("Phone")});
  deliver({cableResult("Phone"), result("Other", {wired("eth9")})});
  EXPECT_EQ(made_.size(), 1u) << "not again while it stays in the results";
  deliver({});
  deliver({cableResult("Phone")});
  EXPECT_EQ(made_.size(), 2u) << "tried again once it left and came back";

  // A pending retry whose endpoint leaves the results is cancelled.
  lastConnection().moveTo(net::ConnectionState::failed(net::NetError::posix(ECONNREFUSED)));
  run();
  ASSERT_TRUE(state().retryPending);
  deliver({});
  EXPECT_FALSE(state().retryPending);
  advance(2s);
  EXPECT_EQ(made_.size(), 2u);
}

TEST_F(DirectLinkDiscoveryTest, TheMetadataLogIsBounded) {
  start();
  std::vector<net::BrowseResult> results;
  std::vector<net::Interface> many;
  for (int i = 0; i < 10; ++i) many.push_back(wired("eth" + std::to_string(i), 20 + i));
  results.push_back(result("A many", many));
  results.push_back(result("B long", {net::Interface{std::string(70, 'x'), net::InterfaceType::other, 40}}));
  for (int i = 0; i < 7; ++i) results.push_back(cableResult("C" + std::to_string(i)));
  deliver(results);
  EXPECT_EQ(loggedCount("DirectLink browse metadata result_index="), 8u);
  EXPECT_TRUE(logged("DirectLink browse metadata results_truncated=true logged=8 total=9"));
  // Results without a proven interface have keys that begin "0:", so they come first.
  EXPECT_TRUE(
      logged("result_index=0 interface_count=10 interfaces=eth0:wiredEthernet:proven=false,"
             "eth1:wiredEthernet:proven=false"));
  EXPECT_TRUE(logged("eth7:wiredEthernet:proven=false interfaces_truncated=true"));
  EXPECT_FALSE(logged("eth8:"));
  EXPECT_TRUE(logged("interfaces=" + std::string(64, 'x') + ":other:proven=false interfaces_truncated=false"));
}

}  // namespace
}  // namespace lq::testing
