// Peer display names: the resolver, the user-defaults name store and the coordinator's two
// name operations.

#include "CoordinatorFixture.h"
#include "devices/HelperPeerDisplayNameResolver.h"

namespace lq::testing {
namespace {

const std::string kMiddleDot = " \xC2\xB7 ";

TEST(HelperPeerDisplayNameResolver, TheNoteWinsThenAnOwnNameThenTheModelWordAndDigits) {
  struct Case {
    Bytes peerID;
    std::optional<std::string> alias;
    std::optional<std::string> name;
    std::string shown;
  };
  const Bytes id = identity({0x1A, 0x2B, 0x3C});
  const std::vector<Case> cases = {
      {id, std::nullopt, std::nullopt, "iPhone" + kMiddleDot + "1A2B"},
      {id, std::nullopt, "  Apple iPad \n", "iPad" + kMiddleDot + "1A2B"},
      {id, std::nullopt, "iPhone", "iPhone" + kMiddleDot + "1A2B"},
      {id, std::nullopt, "IPAD", "iPad" + kMiddleDot + "1A2B"},
      {id, std::nullopt, "Anna's iPad", "Anna's iPad"},
      {id, " Desk ", "Anna's iPad", "Desk"},
      {id, "   ", "Anna's iPad", "Anna's iPad"},
      {id, std::string(97, 'x'), std::nullopt, "iPhone" + kMiddleDot + "1A2B"},
      {id, "Note\xE2\x80\x8D", "Bob", "Bob"},
      {Bytes{0x07}, std::nullopt, std::nullopt, "iPhone" + kMiddleDot + "07"},
      {Bytes{}, std::nullopt, std::nullopt, "iPhone" + kMiddleDot + "0000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HelperPeerDisplayNameResolver::resolve(c.peerID, c.alias, c.name), c.shown)
        << c.alias.value_or("-") << " / " << c.name.value_or("-");

  for (const char* generic : {"iphone", "iPad", " Apple iPhone\t", "APPLE IPAD"})
    EXPECT_TRUE(HelperPeerDisplayNameResolver::isGeneric(generic)) << generic;
  for (const char* own : {"Anna's iPhone", "iPhone or iPad", "iPad mini", "", "Apple  iPad"})
    EXPECT_FALSE(HelperPeerDisplayNameResolver::isGeneric(own)) << own;
}

TEST(UserDefaultsHelperWirelessPeerNameStore, NamesLiveUnderLowercaseHexKeysAndUnpairingRemovesBoth) {
  auto defaults = UserDefaults::makeInMemory();
  UserDefaultsHelperWirelessPeerNameStore store(defaults, "wirelessPeerDisplayName.", "wirelessPeerAlias.");
  const Bytes id = identity({0xAB, 0xCD});
  const std::string hex = toHex(id);
  store.saveDisplayName("Anna's iPhone", id);
  store.saveLocalAlias("Desk", id);
  EXPECT_EQ(defaults->string("wirelessPeerDisplayName." + hex), "Anna's iPhone");
  EXPECT_EQ(defaults->string("wirelessPeerAlias." + hex), "Desk");
  EXPECT_EQ(hex.substr(0, 4), "abcd");
  EXPECT_EQ(hex.size(), 64u);
  store.removeLocalAlias(id);
  EXPECT_FALSE(store.localAlias(id));
  EXPECT_EQ(store.displayName(id), "Anna's iPhone");
  store.saveLocalAlias("Desk", id);
  store.removeDisplayName(id);
  EXPECT_TRUE(defaults->keys().empty());
}

class CoordinatorNamesTest : public CoordinatorFixture {
 public:
  const Bytes a = identity(1);
  void SetUp() override {
    CoordinatorFixture::SetUp();
    trust({a});
    nameStore_->saveLocalAlias("Desk", a);
    nameStore_->saveDisplayName("Anna's iPhone", a);
  }
};

TEST_F(CoordinatorNamesTest, TheLocalNoteIsStoredRemovedOrRefused) {
  struct Case {
    const char* name;
    std::optional<std::string> alias;
    std::function<void(CoordinatorNamesTest&)> before;
    std::optional<HelperSetLocalAliasError> error;
    std::optional<std::string> stored;  // the note afterwards
    std::string shown;
  };
  using TrustError = TrustStoreError;
  const std::vector<Case> cases = {
      {"a note", "  Work iPad ", nullptr, std::nullopt, "Work iPad", "Work iPad"},
      {"no note", std::nullopt, nullptr, std::nullopt, std::nullopt, "Anna's iPhone"},
      {"a blank note", " \t\n", nullptr, std::nullopt, std::nullopt, "Anna's iPhone"},
      {"too long", std::string(97, 'n'), nullptr, HelperLocalAliasError::invalidDisplayName, "Desk", "Desk"},
      {"a format character",
       "Desk\xE2\x80\x8D"
       "2",
       nullptr, HelperLocalAliasError::invalidDisplayName, "Desk", "Desk"},
      {"not UTF-8", "Desk\xFF", nullptr, HelperLocalAliasError::invalidDisplayName, "Desk", "Desk"},
      {"a revoked App", "New", [](auto& t) { t.setRecords({recordFor(t.a, TrustRecordState::revoked)}); },
       TrustError::revoked(), "Desk", ""},
      {"an App of the other role", "New",
       [](auto& t) { t.setRecords({recordFor(t.a, TrustRecordState::trusted, PeerRole::macServer)}); },
       TrustError::corrupt(), "Desk", "Desk"},
      {"an unreadable store", "New", [](auto& t) { t.trust_->failNext("trustedRecord", TrustError::locked()); },
       TrustError::locked(), "Desk", "Desk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    trust({a});
    nameStore_->saveLocalAlias("Desk", a);
    if (c.before) c.before(*this);
    changes_ = 0;
    auto result = coordinator_->setLocalAlias(c.alias, a);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error);
      EXPECT_EQ(changes_, 0);
    } else {
      EXPECT_TRUE(result);
      EXPECT_EQ(changes_, 1);
    }
    EXPECT_EQ(nameStore_->localAlias(a), c.stored);
    EXPECT_EQ(nameStore_->displayName(a), "Anna's iPhone");
    auto peers = coordinator_->snapshot().wirelessPeers;
    if (!c.shown.empty()) {
      ASSERT_EQ(peers.size(), 1u);
      EXPECT_EQ(peers[0].reference, c.shown);
    }
  }
}

TEST_F(CoordinatorNamesTest, TheNameAnnouncedAtPairingIsStoredOnlyWhenUsableForATrustedApp) {
  struct Case {
    const char* name;
    std::string announced;
    std::function<void(CoordinatorNamesTest&)> before;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"a name", " Bob's iPhone ", nullptr, "Bob's iPhone"},
      {"an empty name", "  ", nullptr, "Anna's iPhone"},
      {"too long", std::string(97, 'x'), nullptr, "Anna's iPhone"},
      {"not trusted", "Bob", [](auto& t) { t.setRecords({recordFor(t.a, TrustRecordState::revoked)}); },
       "Anna's iPhone"},
      {"the other role", "Bob",
       [](auto& t) { t.setRecords({recordFor(t.a, TrustRecordState::trusted, PeerRole::macServer)}); },
       "Anna's iPhone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    trust({a});
    nameStore_->saveDisplayName("Anna's iPhone", a);
    if (c.before) c.before(*this);
    changes_ = 0;
    coordinator_->pairingDisplayNameDidAuthenticate(a, c.announced);
    EXPECT_EQ(nameStore_->displayName(a), c.stored);
    EXPECT_EQ(changes_, c.stored == "Anna's iPhone" ? 0 : 1);
  }
}

TEST_F(CoordinatorNamesTest, AfterUnpairingAndPairingAgainTheAppStartsWithoutANote) {
  ASSERT_TRUE(coordinator_->removeWirelessPeer(a));
  EXPECT_FALSE(nameStore_->localAlias(a));
  EXPECT_FALSE(nameStore_->displayName(a));
  trust({a});
  EXPECT_EQ(coordinator_->snapshot().wirelessPeers[0].reference, "iPhone" + kMiddleDot + "0101");
}

}  // namespace
}  // namespace lq::testing
