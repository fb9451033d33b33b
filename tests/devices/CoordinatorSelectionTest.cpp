// Device selection: the persisted selection, selection changes and their hand-off to the cable
// side, cable candidates, the device rows, switch suggestions with the manual-selection grace,
// and unpairing.

#include <functional>
#include <limits>

#include "CoordinatorFixture.h"
#include "devices/HelperPeerDisplayNameResolver.h"

namespace lq::testing {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
const std::string kDot = " \xC2\xB7 ";

class CoordinatorSelectionTest : public CoordinatorFixture {
 public:
  bool cable(std::uint8_t routeNumber, const Bytes& id, const std::string& name = "iPhone or iPad") {
    return coordinator_->cableIdentityDidAuthenticate(route(routeNumber), id, name);
  }
  // A new coordinator with nothing saved, the given Apps trusted, its callbacks installed (hand-offs
  // confirmed at once) and wireless on.
  void startAfreshTrusting(const std::vector<Bytes>& ids) {
    defaults_ = UserDefaults::makeInMemory();
    build();
    trust(ids);
    confirmAtOnce_ = true;
    wire();
    enable();
  }
  std::vector<std::string> references() {
    std::vector<std::string> out;
    for (const auto& device : coordinator_->snapshot().logicalDevices) out.push_back(device.reference);
    return out;
  }
};

// MARK: The persisted selection

TEST_F(CoordinatorSelectionTest, OnlyAStoredSelectionOfExactly32BytesIsSelectedAndOthersStayStored) {
  struct Case {
    std::optional<DefaultsValue> stored;
    bool selected;
  };
  const std::vector<Case> cases = {
      {DefaultsValue{Bytes(31, 7)}, false},
      {DefaultsValue{Bytes(32, 7)}, true},
      {DefaultsValue{Bytes(33, 7)}, false},
      {DefaultsValue{std::string(32, 'x')}, false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    defaults_ = UserDefaults::makeInMemory();
    if (c.stored) defaults_->set("selectedInputDeviceIdentityID", *c.stored);
    defaults_->setString("selectedInputDeviceIdentityID.displayName", "Anna's iPhone");
    build();
    EXPECT_EQ(coordinator_->selectedDeviceIdentityID().has_value(), c.selected);
    EXPECT_EQ(coordinator_->rememberedSelectedDeviceReference().has_value(), c.selected);
    if (c.selected) {
      EXPECT_EQ(coordinator_->selectedDeviceIdentityID(), Bytes(32, 7));
      EXPECT_EQ(coordinator_->rememberedSelectedDeviceReference(), "Anna's iPhone");
    }
    (void)coordinator_->snapshot();
    EXPECT_EQ(defaults_->object("selectedInputDeviceIdentityID"), c.stored) << "left as stored";
  }
}

TEST_F(CoordinatorSelectionTest, ASelectionChangeIsPersistedWithItsNameAndHandedToTheCableSide) {
  const Bytes a = identity(1);
  trust({a});
  nameStore_->saveDisplayName("Anna's iPhone", a);
  ASSERT_TRUE(coordinator_->selectDevice(a));
  EXPECT_EQ(defaults_->data("selectedInputDeviceIdentityID"), a);
  EXPECT_EQ(defaults_->string("selectedInputDeviceIdentityID.displayName"), "Anna's iPhone");
  EXPECT_EQ(retained_, std::vector<std::optional<Bytes>>{a});
  ASSERT_EQ(handOffs_.size(), 1u);
  EXPECT_EQ(handOffs_[0].selection, a);
  EXPECT_TRUE(coordinator_->selectionAwaitingTransport());
  EXPECT_EQ(kinds(), std::vector<DiagnosticKind>{DiagnosticKind::selectionTransportTeardownStarted});
  release(0);
  EXPECT_FALSE(coordinator_->selectionAwaitingTransport());
  EXPECT_EQ(count(DiagnosticKind::selectionTransportTeardownCompleted), 1u);

  // Without a connector a change completes at once.
  coordinator_->onSelectedDeviceChanged = nullptr;
  ASSERT_TRUE(coordinator_->removeWirelessPeer(a));
  EXPECT_FALSE(coordinator_->selectedDeviceIdentityID());
  EXPECT_FALSE(coordinator_->selectionAwaitingTransport());
  EXPECT_FALSE(defaults_->contains("selectedInputDeviceIdentityID"));
  EXPECT_FALSE(defaults_->contains("selectedInputDeviceIdentityID.displayName"));
}

// MARK: Generations and the hand-off

TEST_F(CoordinatorSelectionTest, GenerationsWrapToZeroAndLateOrOutOfOrderCompletionsAreIgnored) {
  const Bytes a = identity(1), b = identity(2);
  trust({a, b});
  enable();
  for (std::uint64_t start : {std::uint64_t{0}, kMax - 1, kMax}) {
    SCOPED_TRACE(start);
    defaults_->remove("selectedInputDeviceIdentityID");
    build();
    handOffs_.clear();
    events_.clear();
    coordinator_->setGenerationsForTesting(start, start);
    auto standbyA = open(a);  // selects A (nothing was selected): generation start + 1
    EXPECT_EQ(coordinator_->selectionChangeGeneration(), start + 1);
    auto standbyB = open(b);
    ASSERT_TRUE(coordinator_->selectDevice(b));
    EXPECT_EQ(coordinator_->selectionChangeGeneration(), start + 2) << "wraps through 0, never skipping it";
    ASSERT_EQ(handOffs_.size(), 2u);
    EXPECT_TRUE(offered_.empty()) << "nothing admitted while the cable side has not confirmed";

    release(1);  // the newer change first
    EXPECT_EQ(count(DiagnosticKind::selectionTransportTeardownCompleted), 1u);
    ASSERT_EQ(offered_.size(), 1u);
    EXPECT_EQ(offered_[0].stream, base(standbyB));
    release(0);  // the older one late: ignored
    EXPECT_EQ(count(DiagnosticKind::selectionTransportTeardownCompleted), 1u);
    EXPECT_EQ(offered_.size(), 1u);
    EXPECT_EQ(coordinator_->admittedStream(a), nullptr);

    // The grace expiry expects the wrapped value and so still clears the grace.
    advance(18);
    EXPECT_FALSE(coordinator_->manualSelectionGraceUntil());
    offered_.clear();
  }
}

TEST_F(CoordinatorSelectionTest, ACompletionFromAnotherQueueIsPostedToTheMainQueue) {
  const Bytes a = identity(1);
  trust({a});
  ASSERT_TRUE(coordinator_->selectDevice(a));
  auto other = scheduler_.makeQueue("connector");
  other->sync([this] { release(0); });  // the connector calls it on its own queue
  EXPECT_TRUE(coordinator_->selectionAwaitingTransport()) << "not run on the connector's queue";
  run();
  EXPECT_FALSE(coordinator_->selectionAwaitingTransport());
}

// MARK: Manual selection

TEST_F(CoordinatorSelectionTest, SelectingTheSelectedDeviceAnswersTrueWithoutChangeAndUnknownOrShortOnesFalse) {
  const Bytes a = identity(1);
  trust({a});
  confirmAtOnce_ = true;
  wire();
  ASSERT_TRUE(coordinator_->selectDevice(a));
  advance(18);
  auto generation = coordinator_->selectionChangeGeneration();
  changes_ = 0;
  EXPECT_TRUE(coordinator_->selectDevice(a));
  EXPECT_EQ(coordinator_->selectionChangeGeneration(), generation);
  EXPECT_FALSE(coordinator_->manualSelectionGraceUntil());
  EXPECT_EQ(changes_, 1);

  EXPECT_FALSE(coordinator_->selectDevice(identity(9))) << "unknown";
  EXPECT_FALSE(coordinator_->selectDevice(Bytes(31, 1))) << "31 bytes";
  setRecords({recordFor(identity(3), TrustRecordState::revoked)});
  EXPECT_FALSE(coordinator_->selectDevice(identity(3))) << "no longer trusted";
  coordinator_->cableDidConnect(route(1), "iPhone or iPad");
  EXPECT_EQ(coordinator_->selectedDeviceIdentityID(), a);
  EXPECT_EQ(coordinator_->selectionChangeGeneration(), generation);
}

// MARK: Cable candidates

TEST_F(CoordinatorSelectionTest, TheFirstProvenCableIsSelectedAndASecondOneIsSuggestedDespiteTheGrace) {
  const Bytes a = identity(1), b = identity(2);
  confirmAtOnce_ = true;
  wire();
  EXPECT_FALSE(coordinator_->cableIdentityDidAuthenticate(route(1), Bytes(31, 1), "x")) << "31 bytes";
  EXPECT_TRUE(coordinator_->cableCandidates().empty());

  EXPECT_TRUE(cable(1, a));
  EXPECT_EQ(coordinator_->selectedDeviceIdentityID(), a);
  // A manual selection's grace does not hold back a cable insertion.
  const Bytes c = identity(3);
  trust({a, c});
  ASSERT_TRUE(coordinator_->selectDevice(c));
  ASSERT_TRUE(coordinator_->manualSelectionGraceUntil());
  EXPECT_FALSE(cable(2, b, "  Bob's iPhone \n"));
  ASSERT_EQ(suggestions_.size(), 1u);
  EXPECT_EQ(suggestions_[0].currentIdentityID, c);
  EXPECT_EQ(suggestions_[0].availableIdentityID, b);
  EXPECT_TRUE(suggestions_[0].isCable);
  EXPECT_EQ(coordinator_->cableCandidates()[1].displayName, "Bob's iPhone");
  EXPECT_TRUE(coordinator_->selectionSuggestionIsStillValid(suggestions_[0]));
}

TEST_F(CoordinatorSelectionTest, ASelectedDeviceThatVanishedIsReplacedByTheNextProvenCable) {
  const Bytes a = identity(1), b = identity(2);
  trust({a});
  confirmAtOnce_ = true;
  wire();
  EXPECT_TRUE(cable(1, a));
  ASSERT_TRUE(coordinator_->removeWirelessPeer(a));
  EXPECT_EQ(coordinator_->selectedDeviceIdentityID(), a) << "still on the cable";
  coordinator_->cableDidDisconnect(route(1));
  EXPECT_EQ(coordinator_->selectedDeviceIdentityID(), a) << "nothing replaces it yet";
  EXPECT_TRUE(cable(2, b));
  EXPECT_EQ(coordinator_->selectedDeviceIdentityID(), b);
}

TEST_F(CoordinatorSelectionTest, TheSelectedDeviceProvenAgainStartsANewEpisode) {
  const Bytes a = identity(1), b = identity(2);
  confirmAtOnce_ = true;
  wire();
  cable(1, a);
  cable(2, b);
  ASSERT_EQ(suggestions_.size(), 1u);
  auto s = suggestions_[0];
  ASSERT_TRUE(coordinator_->selectionSuggestionPromptDidPresent(s));
  auto episode = coordinator_->selectionSuggestionEpisodeGeneration();
  cable(3, a);  // a standby probe proves the selected device again
  EXPECT_EQ(coordinator_->selectionSuggestionEpisodeGeneration(), episode + 1);
  EXPECT_FALSE(coordinator_->presentedSelectionSuggestion());
  EXPECT_FALSE(coordinator_->selectionSuggestionIsStillValid(s));
  EXPECT_FALSE(coordinator_->acceptDeviceSelectionSuggestion(s));
}

TEST_F(CoordinatorSelectionTest, CableRoutesComeAndGo) {
  const Bytes a = identity(1);
  coordinator_->cableDidConnect(route(1), "iPhone or iPad");
  EXPECT_EQ(changes_, 1);
  cable(1, a, "Anna");
  coordinator_->cableDidConnect(route(1), "other");
  EXPECT_EQ(coordinator_->cableCandidates()[0].displayName, "Anna") << "a proven route keeps its identity";
  changes_ = 0;
  coordinator_->cableDidDisconnect(route(9));
  EXPECT_EQ(changes_, 0) << "an unknown route changes nothing";
  EXPECT_EQ(coordinator_->cableCandidates().size(), 1u);
  coordinator_->cableDidDisconnect(route(1));
  EXPECT_TRUE(coordinator_->cableCandidates().empty());
  EXPECT_EQ(changes_, 1);
  cable(2, identity(2), "\xE2\x80\x8D");
  EXPECT_EQ(coordinator_->cableCandidates()[0].displayName, "iPhone or iPad") << "a name that fails the rule";
}

// MARK: Device rows

TEST_F(CoordinatorSelectionTest, DeviceRowsAreMergedDisambiguatedAndOrdered) {
  struct App {
    Bytes id;
    std::optional<std::string> note;
    std::optional<std::string> name;
  };
  struct Cable {
    std::uint8_t route;
    std::optional<Bytes> id;
    std::string name;
  };
  struct Case {
    const char* name;
    std::vector<App> apps;
    std::vector<Cable> cables;
    std::vector<std::string> rows;
  };
  const Bytes x1 = identity({0x11, 0x22, 0x33, 0x44, 0x01}), x2 = identity({0x11, 0x22, 0x33, 0x44, 0x02});
  const Bytes y = identity({0xAA, 0xBB, 0xCC, 0xDD}), z = identity({0x01, 0x02, 0x03, 0x04});
  const std::vector<Case> cases = {
      {"two Apps with the same note are told apart by 4 bytes",
       {{y, "Desk", std::nullopt}, {z, "Desk", std::nullopt}},
       {},
       {"Desk" + kDot + "01020304", "Desk" + kDot + "AABBCCDD"}},
      {"more digits when the identities share their first 4 bytes",
       {{x1, "Desk", std::nullopt}, {x2, "Desk", std::nullopt}},
       {},
       {"Desk" + kDot + "1122334401", "Desk" + kDot + "1122334402"}},
      {"a single App with a name of its own carries no suffix",
       {{y, std::nullopt, "Anna's iPad"}},
       {},
       {"Anna's iPad"}},
      {"an unpaired cable device with a generic name carries one alone",
       {},
       {{1, y, "iPad"}},
       {"iPad" + kDot + "AABBCCDD"}},
      {"the default cable name is not generic", {}, {{1, y, "iPhone or iPad"}}, {"iPhone or iPad"}},
      {"upper case before lower case, unproven cables last by route",
       {{y, "bob", std::nullopt}, {z, "Zoe", std::nullopt}},
       {{7, std::nullopt, "second"}, {3, std::nullopt, "first"}, {5, x1, "Zoe"}},
       {"Zoe" + kDot + "01020304", "Zoe" + kDot + "11223344", "bob", "first", "second"}},
      {"a paired App on the cable keeps its row and name",
       {{y, "Mine", std::nullopt}},
       {{2, y, "Cable name"}},
       {"Mine"}},
      {"several routes of one unpaired device: the first route's name",
       {},
       {{9, y, "Later"}, {4, y, "Earlier"}},
       {"Earlier"}},
      {"an App without names", {{z, std::nullopt, std::nullopt}}, {}, {"iPhone" + kDot + "0102"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    defaults_ = UserDefaults::makeInMemory();
    build();
    std::vector<Bytes> ids;
    for (const auto& app : c.apps) {
      ids.push_back(app.id);
      if (app.note) nameStore_->saveLocalAlias(*app.note, app.id);
      if (app.name) nameStore_->saveDisplayName(*app.name, app.id);
    }
    trust(ids);
    for (const auto& cab : c.cables) {
      if (cab.id)
        coordinator_->cableIdentityDidAuthenticate(route(cab.route), *cab.id, cab.name);
      else
        coordinator_->cableDidConnect(route(cab.route), cab.name);
    }
    EXPECT_EQ(references(), c.rows);
  }
}

TEST_F(CoordinatorSelectionTest, RowsCarryPairingCableStatusAndSelection) {
  const Bytes a = identity(1), b = identity(2), c = identity(3);
  trust({a, b});
  confirmAtOnce_ = true;
  wire();
  enable();
  open(a);  // selected and admitted
  cable(1, b);
  coordinator_->cableDidConnect(route(2), "iPhone or iPad");
  cable(3, c);
  auto snapshot = coordinator_->snapshot();
  ASSERT_EQ(snapshot.logicalDevices.size(), 4u);
  EXPECT_EQ(*row(snapshot, a),
            (HelperLogicalDevice{a, "iPhone" + kDot + "0101", true, false, Status::authenticated, true}));
  EXPECT_EQ(*row(snapshot, b), (HelperLogicalDevice{b, "iPhone" + kDot + "0202", true, true, Status::offline, false}));
  EXPECT_EQ(*row(snapshot, c), (HelperLogicalDevice{c, "iPhone or iPad", false, true, std::nullopt, false}));
  EXPECT_EQ(snapshot.logicalDevices.back(),
            (HelperLogicalDevice{std::nullopt, "iPhone or iPad", false, true, std::nullopt, false}));

  trust_->failNext("records", TrustStoreError::locked());
  snapshot = coordinator_->snapshot();
  EXPECT_TRUE(snapshot.wirelessPeers.empty());
  EXPECT_EQ(snapshot.logicalDevices.size(), 3u) << "cable rows remain with an unreadable store";
}

// MARK: Switch suggestions

TEST_F(CoordinatorSelectionTest, TheGraceHoldsBackWirelessSuggestionsUntilItsDateAndItsExpirySweeps) {
  const Bytes a = identity(1), b = identity(2);
  trust({a, b});
  confirmAtOnce_ = true;
  wire();
  enable();
  ASSERT_TRUE(coordinator_->selectDevice(a));  // A has no path at all
  auto graceEnd = *coordinator_->manualSelectionGraceUntil();
  advance(10);
  open(b);
  EXPECT_TRUE(suggestions_.empty()) << "within the grace";

  // At the grace date itself suggestions are allowed again; the expiry sweep proposes B.
  advance(8);
  EXPECT_EQ(scheduler_.clock().now(), graceEnd);
  ASSERT_EQ(suggestions_.size(), 1u);
  EXPECT_EQ(suggestions_[0].availableIdentityID, b);
  EXPECT_FALSE(suggestions_[0].isCable);
  EXPECT_FALSE(coordinator_->manualSelectionGraceUntil());

  // A later selection change makes an earlier grace expiry do nothing.
  ASSERT_TRUE(coordinator_->selectDevice(b));
  advance(5);
  ASSERT_TRUE(coordinator_->selectDevice(a));
  suggestions_.clear();
  advance(13);
  EXPECT_TRUE(coordinator_->manualSelectionGraceUntil()) << "the first expiry was stale";
  EXPECT_TRUE(suggestions_.empty());
  advance(5);
  EXPECT_FALSE(coordinator_->manualSelectionGraceUntil());
  EXPECT_EQ(suggestions_.size(), 1u);
}

TEST_F(CoordinatorSelectionTest, EqualReferencesAreOrderedByIdentityBytes) {
  const Bytes p = identity({0x00, 0x09}), z = identity({0x01, 0x02, 0x03, 0x04}), y = identity({0xAA});
  trust({y, z, p});
  nameStore_->saveLocalAlias("Desk" + kDot + "01020304", p);  // as written by the user
  nameStore_->saveLocalAlias("Desk", z);
  nameStore_->saveLocalAlias("Desk", y);
  auto devices = coordinator_->snapshot().logicalDevices;
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].deviceIdentityID, p);
  EXPECT_EQ(devices[1].deviceIdentityID, z);
  EXPECT_EQ(devices[0].reference, devices[1].reference);
  EXPECT_EQ(devices[2].deviceIdentityID, y);
}

TEST_F(CoordinatorSelectionTest, OneSuggestionPerEpisodeUntilTheSelectionChangesOrTheSelectedDeviceReturns) {
  const Bytes a = identity(1), b = identity(2), c = identity(3);
  trust({a, b, c});
  confirmAtOnce_ = true;
  wire();
  enable();
  auto streamA = open(a);
  ASSERT_EQ(coordinator_->selectedDeviceIdentityID(), a);
  open(b);
  EXPECT_TRUE(suggestions_.empty()) << "A has a live path";
  streamA->terminate(std::nullopt);
  run();  // A's stream ended: the sweep proposes B
  ASSERT_EQ(suggestions_.size(), 1u);
  auto s = suggestions_[0];
  EXPECT_EQ(s.currentDeviceReference, "iPhone" + kDot + "0101") << "the remembered name";
  ASSERT_TRUE(coordinator_->selectionSuggestionIsStillValid(s));
  ASSERT_TRUE(coordinator_->selectionSuggestionPromptDidPresent(s));
  EXPECT_FALSE(coordinator_->selectionSuggestionPromptDidPresent(s)) << "not pending any more";
  coordinator_->selectionSuggestionPromptDidFinish(s, false);  // the user keeps A
  EXPECT_FALSE(coordinator_->presentedSelectionSuggestion());

  open(c);
  coordinator_->cableDidDisconnect(route(5));
  EXPECT_EQ(suggestions_.size(), 1u) << "the episode is handled";

  // A comes back over wireless: a new episode; it loses its path again and B is proposed anew.
  auto againA = open(a);
  againA->terminate(std::nullopt);
  run();
  ASSERT_EQ(suggestions_.size(), 2u);
  EXPECT_EQ(suggestions_[1].availableIdentityID, b) << "swept in identity order";
  EXPECT_EQ(events_.back().kind(), DiagnosticKind::selectionSuggestionEmitted);
}

// A prompt that decided nothing (taken back because its App left, or a Switch that came after
// the App had gone) leaves the episode open: the App that comes back, or another one that is
// there, is offered again instead of waiting on standby with no prompt. Keeping the current
// device still closes the episode.
TEST_F(CoordinatorSelectionTest, APromptThatDecidedNothingLetsTheEpisodeOfferASwitchAgain) {
  const Bytes a = identity(1), b = identity(2), c = identity(3);
  struct Case {
    const char* name;
    bool switchPressedLate;  // the user pressed Switch after B left; otherwise the menu withdrew the prompt
    bool cIsThere;           // C connected while the prompt was up
    Bytes offeredNext;
  };
  const std::vector<Case> cases = {
      {"withdrawn, then B comes back", false, false, b},
      {"Switch pressed after B left, then B comes back", true, false, b},
      {"withdrawn while C is there", false, true, c},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    startAfreshTrusting({a, b, c});
    suggestions_.clear();
    auto streamA = open(a);
    auto streamB = open(b);
    streamA->terminate(std::nullopt);
    run();
    ASSERT_EQ(suggestions_.size(), 1u);
    const auto s = suggestions_[0];
    ASSERT_TRUE(coordinator_->selectionSuggestionPromptDidPresent(s));
    if (k.cIsThere) open(c);
    streamB->terminate(std::nullopt);
    run();
    if (k.switchPressedLate) {
      coordinator_->selectionSuggestionPromptDidFinish(s, true);
      ASSERT_FALSE(coordinator_->acceptDeviceSelectionSuggestion(s));
    }
    coordinator_->selectionSuggestionPromptWasInvalidated(s);  // as the menu does
    if (!k.cIsThere) {
      EXPECT_EQ(suggestions_.size(), 1u) << "nobody to offer while B is away";
      open(b);
    }
    ASSERT_EQ(suggestions_.size(), 2u) << "offered again";
    EXPECT_EQ(suggestions_[1].availableIdentityID, k.offeredNext);
    EXPECT_EQ(coordinator_->selectedDeviceIdentityID(), a) << "nothing switched by itself";
  }

  // Keeping A decides: the episode stays handled and B's return offers nothing.
  startAfreshTrusting({a, b});
  suggestions_.clear();
  auto streamA = open(a);
  auto streamB = open(b);
  streamA->terminate(std::nullopt);
  run();
  ASSERT_EQ(suggestions_.size(), 1u);
  ASSERT_TRUE(coordinator_->selectionSuggestionPromptDidPresent(suggestions_[0]));
  coordinator_->selectionSuggestionPromptDidFinish(suggestions_[0], false);
  streamB->terminate(std::nullopt);
  run();
  open(b);
  EXPECT_EQ(suggestions_.size(), 1u);
}

TEST_F(CoordinatorSelectionTest, APendingSuggestionWhoseDeviceLostItsPathIsReplacedByTheNextSweep) {
  const Bytes a = identity(1), b = identity(2), c = identity(3);
  trust({a, b, c});
  confirmAtOnce_ = true;
  wire();
  enable();
  auto streamA = open(a);
  auto streamB = open(b);
  streamA->terminate(std::nullopt);
  run();
  ASSERT_EQ(suggestions_.size(), 1u);
  EXPECT_EQ(coordinator_->pendingSelectionSuggestion()->availableIdentityID, b);
  open(c);
  streamB->terminate(std::nullopt);  // B's end clears the pending suggestion for it
  run();
  ASSERT_EQ(suggestions_.size(), 2u);
  EXPECT_EQ(suggestions_[1].availableIdentityID, c);

  // Validation drops a pending suggestion that no longer holds.
  auto pending = *coordinator_->pendingSelectionSuggestion();
  trust({a, b});  // C's record went
  EXPECT_FALSE(coordinator_->selectionSuggestionIsStillValid(pending));
  EXPECT_FALSE(coordinator_->pendingSelectionSuggestion());
}

TEST_F(CoordinatorSelectionTest, AcceptingNeedsThePresentedSuggestionOfThisEpisodeAndASwitchStillDue) {
  const Bytes a = identity(1), b = identity(2);
  trust({a, b});
  confirmAtOnce_ = true;
  wire();
  enable();
  auto streamA = open(a);
  open(b);
  streamA->terminate(std::nullopt);
  run();
  ASSERT_EQ(suggestions_.size(), 1u);
  auto s = suggestions_[0];
  EXPECT_FALSE(coordinator_->acceptDeviceSelectionSuggestion(s)) << "not presented";
  ASSERT_TRUE(coordinator_->selectionSuggestionPromptDidPresent(s));

  // The selected device came back (a new stream starts a new episode, so it no longer matches).
  auto back = open(a);
  EXPECT_FALSE(coordinator_->acceptDeviceSelectionSuggestion(s));
  coordinator_->selectionSuggestionPromptWasInvalidated(s);
  EXPECT_EQ(events_.back().kind(), DiagnosticKind::selectionPromptInvalidated);

  back->terminate(std::nullopt);
  run();
  ASSERT_EQ(suggestions_.size(), 2u);
  auto again = suggestions_[1];
  ASSERT_TRUE(coordinator_->selectionSuggestionPromptDidPresent(again));
  coordinator_->selectionSuggestionPromptDidFinish(again, true);
  EXPECT_EQ(events_.back(), WirelessRuntimeDiagnosticEvent::selectionPromptChoice(true));
  ASSERT_TRUE(coordinator_->acceptDeviceSelectionSuggestion(again));
  EXPECT_EQ(coordinator_->selectedDeviceIdentityID(), b);
  EXPECT_TRUE(coordinator_->manualSelectionGraceUntil()) << "counts as a manual selection";
  EXPECT_FALSE(coordinator_->presentedSelectionSuggestion());
  EXPECT_FALSE(coordinator_->acceptDeviceSelectionSuggestion(again)) << "the selection moved on";
}

// MARK: A switch to an App that has left

TEST_F(CoordinatorSelectionTest, AnAcceptedSwitchNeedsTheProposedAppStillThereWhenTheUserAnswers) {
  const Bytes a = identity(1), b = identity(2);
  std::shared_ptr<ScriptedStream> streamB;
  struct Case {
    const char* name;
    bool cable;  // B is proposed from its proven cable, while A still drives input
    std::function<void()> beforeAnswer;
    std::function<void()> afterAnswer;
    bool switched;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"B leaves before the answer", false,
       [&] {
         streamB->terminate(std::nullopt);
         run();
       },
       nullptr, false, "wireless.selection switch=refused suggestion=wireless reason=proposed_device_gone"},
      {"B's stream ended, its end not yet reported", false, [&] { streamB->terminate(std::nullopt); }, nullptr, false,
       "wireless.selection switch=refused suggestion=wireless reason=proposed_device_gone"},
      {"B leaves after the answer", false, nullptr,
       [&] {
         streamB->terminate(std::nullopt);
         run();
       },
       true, "wireless.selection switch=made suggestion=wireless"},
      {"B leaves and comes back before the answer", false,
       [&] {
         streamB->terminate(std::nullopt);
         run();
         streamB = open(b);
       },
       nullptr, true, "wireless.selection switch=made suggestion=wireless"},
      {"a cable suggestion is accepted by its cable alone", true, nullptr, nullptr, true,
       "wireless.selection switch=made suggestion=cable"},
      {"a cable suggestion whose cable went", true, [&] { coordinator_->cableDidDisconnect(route(1)); }, nullptr, false,
       "wireless.selection switch=refused suggestion=cable reason=proposed_cable_gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startAfreshTrusting({a, b});
    clearRecords();
    auto streamA = open(a);  // A is selected
    if (c.cable) {
      EXPECT_FALSE(cable(1, b));
    } else {
      streamB = open(b);
      streamA->terminate(std::nullopt);
      run();
    }
    ASSERT_EQ(suggestions_.size(), 1u);
    const auto s = suggestions_[0];
    ASSERT_EQ(s.isCable, c.cable);
    ASSERT_TRUE(coordinator_->selectionSuggestionPromptDidPresent(s));
    coordinator_->selectionSuggestionPromptDidFinish(s, true);

    ScopedLogCapture log;
    if (c.beforeAnswer) c.beforeAnswer();
    EXPECT_EQ(coordinator_->acceptDeviceSelectionSuggestion(s), c.switched);
    if (c.afterAnswer) c.afterAnswer();
    run();
    EXPECT_EQ(coordinator_->selectedDeviceIdentityID(), c.switched ? b : a);
    EXPECT_TRUE(log.sink().contains(c.logged)) << ::testing::PrintToString(log.sink().messages());
    if (c.switched && !c.cable && !c.afterAnswer) {
      EXPECT_EQ(coordinator_->admittedStream(b), base(streamB)) << "the App drives input at once";
    }
  }
}

TEST_F(CoordinatorSelectionTest, ANewlyAdmittedAppIsOfferedInPlaceOfASelectedDeviceWithoutARow) {
  // However the selected device lost its row, a wireless App that connects then does not take
  // input unasked: the selection stays, and the App is proposed by the name the selected device
  // was last listed under.
  const Bytes a = identity(1), b = identity(5), gone = identity(9);
  struct Case {
    const char* name;
    std::function<void()> arrange;  // leaves a selection behind, then B (trusted) connects
    Bytes selected;                 // after B connected
    std::optional<std::string> offeredInPlaceOf;
  };
  const std::vector<Case> cases = {
      {"the trust store was replaced",
       [&] {
         defaults_->setData("selectedInputDeviceIdentityID", gone);
         defaults_->setString("selectedInputDeviceIdentityID.displayName", "Phone1");
         build();
         trust({b});
       },
       gone, "Phone1"},
      {"unpaired while on a cable that has gone since",
       [&] {
         trust({a, b});
         cable(1, a, "Anna's iPhone");
         ASSERT_TRUE(coordinator_->removeWirelessPeer(a));
         coordinator_->cableDidDisconnect(route(1));
       },
       a, "Anna's iPhone"},
      {"a device without a record still on its cable has a path: nothing is offered",
       [&] {
         trust({b});
         cable(1, gone);
       },
       gone, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    defaults_ = UserDefaults::makeInMemory();
    confirmAtOnce_ = true;
    build();
    enable();
    c.arrange();
    clearRecords();
    auto streamB = open(b);
    run();
    EXPECT_EQ(coordinator_->selectedDeviceIdentityID(), c.selected);
    EXPECT_EQ(defaults_->data("selectedInputDeviceIdentityID"), c.selected);
    EXPECT_EQ(coordinator_->admittedStream(b), nullptr) << "B waits on standby";
    ASSERT_EQ(suggestions_.size(), c.offeredInPlaceOf ? 1u : 0u);
    if (c.offeredInPlaceOf) {
      EXPECT_EQ(suggestions_[0].currentIdentityID, c.selected);
      EXPECT_EQ(suggestions_[0].availableIdentityID, b);
      EXPECT_FALSE(suggestions_[0].isCable);
      EXPECT_EQ(suggestions_[0].currentDeviceReference, c.offeredInPlaceOf);
    }
  }
}

// MARK: Unpairing

TEST_F(CoordinatorSelectionTest, UnpairingTheSelectedAppKeepsItSelectedOnlyWhileItsCableIsThere) {
  const Bytes a = identity(1), b = identity(2);
  trust({a, b});
  nameStore_->saveLocalAlias("Note", a);
  nameStore_->saveDisplayName("Name", a);
  confirmAtOnce_ = true;
  wire();
  enable();
  auto stream = open(a);
  cable(1, a);
  ASSERT_TRUE(coordinator_->removeWirelessPeer(a));
  EXPECT_EQ(stream->cancelCount(), 1);
  EXPECT_FALSE(nameStore_->localAlias(a));
  EXPECT_FALSE(nameStore_->displayName(a));
  EXPECT_EQ(coordinator_->selectedDeviceIdentityID(), a);
  auto snapshot = coordinator_->snapshot();
  ASSERT_NE(row(snapshot, a), nullptr);
  EXPECT_FALSE(row(snapshot, a)->isPaired);
  EXPECT_FALSE(row(snapshot, a)->wirelessStatus);
  EXPECT_EQ(trust_->storedRecords()[0].state, TrustRecordState::revoked) << "kept, so it is recoverable";

  ASSERT_TRUE(coordinator_->selectDevice(b));
  ASSERT_TRUE(coordinator_->removeWirelessPeer(b));
  EXPECT_FALSE(coordinator_->selectedDeviceIdentityID());
  EXPECT_FALSE(defaults_->contains("selectedInputDeviceIdentityID"));

  trust_->failNext("revoke", TrustStoreError::locked());
  trust({a});
  auto generation = coordinator_->selectionChangeGeneration();
  EXPECT_EQ(coordinator_->removeWirelessPeer(a).error(), TrustStoreError::locked());
  EXPECT_EQ(coordinator_->selectionChangeGeneration(), generation);
  EXPECT_EQ(trust_->storedRecords()[0].state, TrustRecordState::trusted);
}

}  // namespace
}  // namespace lq::testing
