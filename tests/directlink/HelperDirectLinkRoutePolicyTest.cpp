#include <gtest/gtest.h>

#include "directlink/HelperDirectLinkCandidateIdentity.h"
#include "directlink/HelperDirectLinkRoutePolicy.h"

namespace lq {
namespace {

using Kind = HelperDirectLinkInterfaceKind;
using Rejection = HelperDirectLinkRouteRejection;
using Evidence = HelperDirectLinkInterfaceEvidence;

TEST(HelperDirectLinkInterfaceKind, RawValuesRoundTripAndNothingElseParses) {
  for (auto kind : {Kind::other, Kind::wifi, Kind::cellular, Kind::wiredEthernet, Kind::loopback, Kind::unknown}) {
    EXPECT_EQ(helperDirectLinkInterfaceKind(rawValue(kind)), kind);
  }
  EXPECT_EQ(rawValue(Kind::wiredEthernet), "wiredEthernet");
  for (auto text : {"", "Wifi", "ethernet", "wiredethernet", "unknown ", "wwan"}) {
    EXPECT_EQ(helperDirectLinkInterfaceKind(std::string_view(text)), std::nullopt) << text;
  }
}

TEST(HelperDirectLinkInterfaceKind, MapsInterfaceTypesBothWays) {
  using directlink::InterfaceType;
  struct Case {
    std::optional<InterfaceType> type;
    Kind kind;
    InterfaceType back;
  } cases[] = {
      {InterfaceType::other, Kind::other, InterfaceType::other},
      {InterfaceType::wifi, Kind::wifi, InterfaceType::wifi},
      {InterfaceType::cellular, Kind::cellular, InterfaceType::cellular},
      {InterfaceType::wiredEthernet, Kind::wiredEthernet, InterfaceType::wiredEthernet},
      {InterfaceType::loopback, Kind::loopback, InterfaceType::loopback},
      {std::nullopt, Kind::unknown, InterfaceType::other},  // unknown goes back as other
  };
  for (const auto& c : cases) {
    EXPECT_EQ(helperDirectLinkInterfaceKind(c.type), c.kind);
    EXPECT_EQ(interfaceType(c.kind), c.back);
  }
}

TEST(HelperDirectLinkRoutePolicy, KindSets) {
  using Set = HelperDirectLinkInterfaceKindSet;
  EXPECT_EQ(HelperDirectLinkDiscoveryBootstrapPolicy::prohibitedKinds,
            (Set{Kind::wifi, Kind::cellular, Kind::loopback}));
  EXPECT_EQ(HelperDirectLinkAuthorizedConnectionPolicy::prohibitedKinds,
            (Set{Kind::wifi, Kind::cellular, Kind::loopback}));
  EXPECT_EQ(HelperDirectLinkRoutePolicy::forbiddenKinds,
            (Set{Kind::wifi, Kind::cellular, Kind::loopback, Kind::unknown}));
  EXPECT_EQ(HelperDirectLinkRoutePolicy::directLinkKinds.members(),
            (std::vector<Kind>{Kind::other, Kind::wiredEthernet}));
}

// A path over the proven wired interface "en7" that passes every check; each case spoils one
// or more facts.
HelperDirectLinkPathSnapshot goodPath() {
  HelperDirectLinkPathSnapshot p;
  p.isSatisfied = true;
  p.hasLocalEndpoint = true;
  p.hasRemoteEndpoint = true;
  p.interfaces = {{"en7", Kind::wiredEthernet, true}};
  p.usedKinds = {Kind::wiredEthernet};
  return p;
}

TEST(HelperDirectLinkRoutePolicy, ValidationReportsTheFirstRejectionThatApplies) {
  struct Case {
    const char* what;
    void (*spoil)(HelperDirectLinkPathSnapshot&);
    std::optional<Rejection> expected;
  } cases[] = {
      {"valid", [](auto&) {}, std::nullopt},
      {"valid other kind",
       [](auto& p) {
         p.interfaces = {{"en7", Kind::other, true}};
         p.usedKinds = {Kind::other};
       },
       std::nullopt},
      {"unsatisfied and on wifi: order of checks",
       [](auto& p) {
         p.isSatisfied = false;
         p.usedKinds.insert(Kind::wifi);
       },
       Rejection::pathUnsatisfied},
      {"no remote endpoint over a proven link", [](auto& p) { p.hasRemoteEndpoint = false; },
       Rejection::endpointMissing},
      {"no local endpoint", [](auto& p) { p.hasLocalEndpoint = false; }, Rejection::endpointMissing},
      {"wired and wifi together", [](auto& p) { p.usedKinds.insert(Kind::wifi); }, Rejection::forbiddenInterfaceInUse},
      {"unknown kind in use", [](auto& p) { p.usedKinds.insert(Kind::unknown); }, Rejection::forbiddenInterfaceInUse},
      {"cellular in use", [](auto& p) { p.usedKinds.insert(Kind::cellular); }, Rejection::forbiddenInterfaceInUse},
      {"required name absent",
       [](auto& p) {
         p.interfaces = {{"en8", Kind::wiredEthernet, true}};
       },
       Rejection::requiredInterfaceMissing},
      {"no interfaces", [](auto& p) { p.interfaces.clear(); }, Rejection::requiredInterfaceMissing},
      {"loopback kind judged before its proof",
       [](auto& p) {
         p.interfaces = {{"en7", Kind::loopback, false}};
       },
       Rejection::requiredInterfaceKindNotAllowed},
      {"wifi kind",
       [](auto& p) {
         p.interfaces = {{"en7", Kind::wifi, true}};
       },
       Rejection::requiredInterfaceKindNotAllowed},
      {"not proven", [](auto& p) { p.interfaces[0].directLinkProven = false; }, Rejection::requiredInterfaceNotProven},
      {"proven other kind that the path does not use",
       [](auto& p) {
         p.interfaces = {{"en7", Kind::other, true}};
       },
       Rejection::requiredInterfaceKindUnused},
      {"only the first interface of the name is judged",
       [](auto& p) {
         p.interfaces = {{"en7", Kind::wiredEthernet, false}, {"en7", Kind::wiredEthernet, true}};
       },
       Rejection::requiredInterfaceNotProven},
      {"a later unproven twin does not matter",
       [](auto& p) {
         p.interfaces.push_back({"en7", Kind::wiredEthernet, false});
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto path = goodPath();
    c.spoil(path);
    EXPECT_EQ(HelperDirectLinkRoutePolicy::validate(path, "en7"), c.expected) << c.what;
  }
}

TEST(HelperDirectLinkRoutePolicy, SelectsTheProvenInterface) {
  struct Case {
    const char* what;
    std::vector<Evidence> interfaces;
    std::optional<Evidence> expected;
  } cases[] = {
      {"smallest name wins, with its kind",
       {{"en7", Kind::wiredEthernet, true}, {"en5", Kind::other, true}},
       Evidence{"en5", Kind::other, true}},
      {"nothing proven", {{"en7", Kind::wiredEthernet, false}, {"en5", Kind::other, false}}, std::nullopt},
      {"empty", {}, std::nullopt},
      {"other preferred to wired for one name",
       {{"en7", Kind::wiredEthernet, true}, {"en7", Kind::other, true}},
       Evidence{"en7", Kind::other, true}},
      {"proven but not a direct-link kind",
       {{"lo0", Kind::loopback, true}, {"wl0", Kind::wifi, true}, {"x", Kind::unknown, true}},
       std::nullopt},
      {"names compare bytewise: en10 before en5",
       {{"en5", Kind::wiredEthernet, true}, {"en10", Kind::wiredEthernet, true}},
       Evidence{"en10", Kind::wiredEthernet, true}},
      {"an unproven entry does not disqualify a proven twin",
       {{"en7", Kind::other, false}, {"en7", Kind::wiredEthernet, true}},
       Evidence{"en7", Kind::wiredEthernet, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HelperDirectLinkRoutePolicy::selectProvenInterface(c.interfaces), c.expected) << c.what;
  }
}

TEST(HelperDirectLinkCandidateIdentity, KeysAreLengthPrefixed) {
  struct Case {
    std::vector<std::string> components;
    std::optional<std::string_view> interface;
    std::string expected;
  } cases[] = {
      {{"bonjour", "iPad"}, "en7", "3:en77:bonjour4:iPad"},
      {{"bonjour", "iPad"}, std::nullopt, "0:7:bonjour4:iPad"},
      {{}, std::nullopt, "0:"},
      {{"bonjour", "Ana\xE2\x80\x99s iPhone"}, "en7", "3:en77:bonjour14:Ana\xE2\x80\x99s iPhone"},  // UTF-8 bytes
      {{"endpoint", ""}, "eth1", "4:eth18:endpoint0:"},
      {{"a1:b"}, "x", "1:x4:a1:b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HelperDirectLinkCandidateIdentity::key(c.components, c.interface), c.expected);
  }
  // Components that would run together without the prefixes stay apart.
  EXPECT_NE(HelperDirectLinkCandidateIdentity::key(std::vector<std::string>{"ab", "c"}, "x"),
            HelperDirectLinkCandidateIdentity::key(std::vector<std::string>{"a", "bc"}, "x"));
}

}  // namespace
}  // namespace lq
