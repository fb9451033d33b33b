// The wireless menu's actions, the device-note alert, the debounced switch prompt with its
// one-slot queue, the hand-off of selections to the cable connector and the recovery listener,
// on virtual time. The fake presenter's modal run lets main-queue work run before it answers,
// as the toolkit's modal loop does.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <future>
#include <utility>

#include "WirelessMenuFixture.h"

namespace lq::testing {
namespace {

class HelperWirelessMenuControllerTest : public WirelessMenuFixture {
 protected:
  const Bytes a = identity(0xA1);
  const Bytes b = identity(0xB2);
  const Bytes c = identity(0xC3);

  void SetUp() override {
    WirelessMenuFixture::SetUp();
    pairThreeApps();
  }
  // Three paired Apps with their names, wireless on.
  void pairThreeApps() {
    trust({a, b, c});
    name(a, "Anna");
    name(b, "Ben");
    name(c, "Cleo");
    enable();
  }

  // A is selected and offline, B has just connected: the coordinator suggests B.
  HelperDeviceSelectionSuggestion suggestB() {
    selectConfirmed(a);
    advance(HelperWirelessSettingsCoordinator::manualSelectionGraceSeconds);  // the manual grace ends
    streamB_ = open(b);
    run();
    EXPECT_TRUE(coordinator_->pendingSelectionSuggestion());
    return coordinator_->pendingSelectionSuggestion().value_or(HelperDeviceSelectionSuggestion{});
  }

  std::size_t alertsShown() const { return alerts_->presented().size(); }

  std::shared_ptr<ScriptedStream> streamB_;
};

// MARK: Menu actions

TEST_F(HelperWirelessMenuControllerTest, TheToggleTurnsWirelessOffAndOnAndRetitles) {
  controller_->refreshWirelessMenu();
  EXPECT_TRUE(statusMenu_->wirelessToggleItem()->performAction());
  EXPECT_FALSE(coordinator_->snapshot().isEnabled);
  EXPECT_EQ(statusMenu_->wirelessToggleItem()->title(), "Enable Wireless");
  EXPECT_TRUE(statusMenu_->wirelessPairItem()->isHidden());
  EXPECT_TRUE(statusMenu_->wirelessToggleItem()->performAction());
  EXPECT_TRUE(coordinator_->snapshot().isEnabled);
  EXPECT_EQ(statusMenu_->wirelessToggleItem()->title(), "Disable Wireless");
}

// The lifecycle stops a service whose input listener failed for good and the coordinator does
// not start it again by itself: the menu must not read "Disable Wireless" over a service that
// does not run, and the toggle is how the user tries again (once per choice, never in a loop).
TEST_F(HelperWirelessMenuControllerTest, AServiceStoppedByAFailureReadsAsStoppedAndTheToggleTriesOnceMore) {
  controller_->refreshWirelessMenu();
  ASSERT_EQ(lifecycle_->balance(), 1);
  const std::string running = wirelessPart();
  ASSERT_TRUE(running.starts_with("Disable Wireless\nPair New Device…\nCancel Pairing [hidden]\nAnna — Offline\n"))
      << running;

  lifecycle_->serviceFailure(net::NetError::posix(EADDRINUSE));  // the coordinator's onChanged refreshes
  const std::string stopped = wirelessPart();
  EXPECT_TRUE(
      stopped.starts_with("Enable Wireless\n"
                          "Pair New Device… [hidden]\n"
                          "Cancel Pairing [hidden]\n"
                          "Wireless Stopped After an Error [disabled]\n"
                          "Anna — Offline\n"))
      << stopped;
  for (int i = 0; i < 3; ++i) controller_->refreshWirelessMenu();
  EXPECT_EQ(lifecycle_->count("start"), 1u) << "refreshes do not retry";
  EXPECT_EQ(wirelessPart(), stopped);

  EXPECT_TRUE(statusMenu_->wirelessToggleItem()->performAction());
  EXPECT_EQ(lifecycle_->count("start"), 2u) << "the toggle tried once more";
  EXPECT_TRUE(coordinator_->snapshot().isEnabled) << "and left wireless on";
  EXPECT_EQ(wirelessPart(), running);

  // It fails again at once: stopped again, and nothing retries until the user's next choice.
  lifecycle_->serviceFailure(net::NetError::posix(EADDRINUSE));
  controller_->refreshWirelessMenu();
  EXPECT_EQ(lifecycle_->count("start"), 2u);
  EXPECT_EQ(wirelessPart(), stopped);
}

TEST_F(HelperWirelessMenuControllerTest, SelectingRefreshesOnlyWhenTheCoordinatorTookTheChoice) {
  controller_->refreshWirelessMenu();
  auto select = entry(rowNamed("Ben"), Controller::selectIdentifier);
  ASSERT_TRUE(select);
  supportSnapshots_.clear();
  EXPECT_TRUE(select->performAction());
  EXPECT_EQ(coordinator_->selectedDeviceIdentityID(), b);
  EXPECT_GE(refreshes(), 1u);
  EXPECT_EQ(rowNamed("Ben")->state(), ui::MenuItemState::on);
  EXPECT_EQ(connector_->selectedIdentity(), b) << "handed to the cable connector";

  // A row of a device the coordinator no longer knows: selectDevice answers false.
  auto stale = entry(rowNamed("Cleo"), Controller::selectIdentifier);
  trust({a, b});
  supportSnapshots_.clear();
  controller_->selectInputDevice(*stale);
  EXPECT_EQ(refreshes(), 0u);
  EXPECT_EQ(coordinator_->selectedDeviceIdentityID(), b);
}

TEST_F(HelperWirelessMenuControllerTest, ActionsIgnoreItemsThatCarryNoIdentityBytes) {
  selectConfirmed(a);
  for (std::any value : {std::any(), std::any(std::string("B2")), std::any(42)}) {
    auto item = ui::MenuItem::make("Use This Device");
    item->setRepresentedValue(value);
    supportSnapshots_.clear();
    controller_->selectInputDevice(*item);
    controller_->removeWirelessPeer(*item);
    controller_->clearWirelessPeerAlias(*item);
    controller_->renameWirelessPeer(*item);
    EXPECT_EQ(refreshes(), 0u);
  }
  EXPECT_EQ(coordinator_->selectedDeviceIdentityID(), a);
  EXPECT_EQ(coordinator_->snapshot().wirelessPeers.size(), 3u);
  EXPECT_EQ(alertsShown(), 0u);
}

TEST_F(HelperWirelessMenuControllerTest, UnpairAndClearIgnoreErrorsAndStillRefresh) {
  nameStore_->saveLocalAlias("Desk", b);
  controller_->refreshWirelessMenu();

  trust_->failNext("revoke", TrustStoreError::locked());
  supportSnapshots_.clear();
  ASSERT_TRUE(entry(rowNamed("Desk"), Controller::unpairIdentifier));
  EXPECT_TRUE(entry(rowNamed("Desk"), Controller::unpairIdentifier)->performAction());
  EXPECT_EQ(refreshes(), 1u);
  ASSERT_TRUE(rowNamed("Desk")) << "still paired";

  trust_->failNext("trustedRecord", TrustStoreError::locked());
  supportSnapshots_.clear();
  EXPECT_TRUE(entry(rowNamed("Desk"), Controller::clearIdentifier)->performAction());
  EXPECT_EQ(refreshes(), 1u);
  ASSERT_TRUE(rowNamed("Desk")) << "the note is kept";

  EXPECT_TRUE(entry(rowNamed("Desk"), Controller::clearIdentifier)->performAction());
  ASSERT_TRUE(rowNamed("Ben"));
  EXPECT_FALSE(entry(rowNamed("Ben"), Controller::clearIdentifier)->isEnabled());

  EXPECT_TRUE(entry(rowNamed("Ben"), Controller::unpairIdentifier)->performAction());
  EXPECT_FALSE(rowNamed("Ben"));
  EXPECT_EQ(controller_->wirelessPeerItems().size(), 2u);
}

// MARK: Device-note alert

TEST_F(HelperWirelessMenuControllerTest, TheNoteAlertSavesRemovesOrKeepsTheNote) {
  controller_->refreshWirelessMenu();
  auto rename = [&](const std::string& row) { return entry(rowNamed(row), Controller::renameIdentifier); };

  // Save with a text.
  alerts_->scriptButton(0, "Desk iPad");
  ASSERT_TRUE(rename("Ben")->performAction());
  ASSERT_EQ(alertsShown(), 1u);
  const ui::Alert& shown = alerts_->last().alert;
  EXPECT_TRUE(alerts_->last().modal);
  EXPECT_EQ(shown.message, "Device Note");
  EXPECT_EQ(shown.informativeText, "Set a name used only on this computer for Ben.");
  EXPECT_EQ(shown.buttons, (std::vector<ui::AlertButton>{{"Save"}, {"Cancel"}}));
  EXPECT_EQ(shown.cancelButton, std::optional<std::size_t>(1));
  ASSERT_TRUE(shown.textField);
  EXPECT_EQ(*shown.textField, (ui::AlertTextField{"", "Ben", "Local device note", ui::Size{300, 24}}));
  EXPECT_EQ(nameStore_->localAlias(b), "Desk iPad");
  ASSERT_TRUE(rowNamed("Desk iPad")) << "refreshed";

  // The field shows the note; the placeholder stays the announced name. Cancel changes nothing.
  alerts_->scriptButton(1, "Something else");
  ASSERT_TRUE(rename("Desk iPad")->performAction());
  EXPECT_EQ(alerts_->last().alert.textField->initialText, "Desk iPad");
  EXPECT_EQ(alerts_->last().alert.textField->placeholder, "Ben");
  EXPECT_EQ(alerts_->last().alert.informativeText, "Set a name used only on this computer for Desk iPad.");
  EXPECT_EQ(nameStore_->localAlias(b), "Desk iPad");

  // A note that breaks the name rule is refused; the old one stays shown.
  alerts_->scriptButton(0, std::string("Bad\x01Name"));
  ASSERT_TRUE(rename("Desk iPad")->performAction());
  EXPECT_EQ(nameStore_->localAlias(b), "Desk iPad");
  EXPECT_TRUE(rowNamed("Desk iPad"));

  // Save with an empty field removes the note.
  alerts_->scriptButton(0, "");
  ASSERT_TRUE(rename("Desk iPad")->performAction());
  EXPECT_FALSE(nameStore_->localAlias(b));
  EXPECT_TRUE(rowNamed("Ben"));

  // Dismissed without a button: nothing.
  alerts_->script({std::nullopt, "Ignored"});
  ASSERT_TRUE(rename("Ben")->performAction());
  EXPECT_FALSE(nameStore_->localAlias(b));
}

TEST_F(HelperWirelessMenuControllerTest, TheNotePlaceholderFallsBackToTheResolvedNameAndTheAlertToTheLanguage) {
  const Bytes d = identity(0xD4);
  trust({a, d});  // d announced no name
  shell_.select("de");
  controller_->refreshWirelessMenu();
  const std::string resolved = coordinator_->snapshot().wirelessPeers.back().reference;
  auto row = rowNamed(resolved);
  ASSERT_TRUE(row);
  alerts_->scriptButton(1);
  ASSERT_TRUE(entry(row, Controller::renameIdentifier)->performAction());
  const ui::Alert& shown = alerts_->last().alert;
  EXPECT_EQ(shown.textField->placeholder, resolved);
  EXPECT_EQ(shown.textField->accessibleName, "Lokale Gerätenotiz");
  EXPECT_EQ(shown.message, "Gerätenotiz");
  EXPECT_EQ(shown.informativeText,
            "Legen Sie einen nur auf diesem Computer verwendeten Namen für " + resolved + " fest.");
  EXPECT_EQ(shown.buttons, (std::vector<ui::AlertButton>{{"Speichern"}, {"Abbrechen"}}));
}

TEST_F(HelperWirelessMenuControllerTest, ANameHoldingPlaceholdersIsShownAsWritten) {
  name(b, "%@ and %d");
  controller_->refreshWirelessMenu();
  auto row = rowNamed("%@ and %d");
  ASSERT_TRUE(row);
  alerts_->scriptButton(1);
  ASSERT_TRUE(entry(row, Controller::renameIdentifier)->performAction());
  EXPECT_EQ(alerts_->last().alert.informativeText, "Set a name used only on this computer for %@ and %d.");
}

TEST_F(HelperWirelessMenuControllerTest, AnAppRemovedBeforeTheNoteAlertGetsNone) {
  controller_->refreshWirelessMenu();
  auto rename = entry(rowNamed("Ben"), Controller::renameIdentifier);
  trust({a, c});
  controller_->renameWirelessPeer(*rename);
  EXPECT_EQ(alertsShown(), 0u);
}

// MARK: Switch prompt

TEST_F(HelperWirelessMenuControllerTest, TwoSuggestionsOneSecondApartGiveOneAlertFourSecondsAfterTheSecond) {
  auto suggestion = suggestB();
  advance(1.0);
  coordinator_->onDeviceSelectionSuggestion(suggestion);  // offered again
  run();
  EXPECT_EQ(controller_->deviceSwitchPromptDebouncer()->generation(), 2u);
  advance(3.9);
  EXPECT_EQ(alertsShown(), 0u) << "the first offer was superseded";
  alerts_->scriptButton(1);  // keep
  advance(0.1);
  ASSERT_EQ(alertsShown(), 1u);
  const ui::Alert& shown = alerts_->last().alert;
  EXPECT_EQ(shown.style, ui::AlertStyle::informational);
  EXPECT_EQ(shown.message, "Switch input device?");
  EXPECT_EQ(shown.informativeText, "Ben is authenticated and available. Switch input from Anna to Ben?");
  EXPECT_EQ(shown.buttons, (std::vector<ui::AlertButton>{{"Switch Device"}, {"Keep Current"}}));
  EXPECT_FALSE(shown.textField);
  EXPECT_EQ(coordinator_->selectedDeviceIdentityID(), a) << "kept";
  EXPECT_FALSE(controller_->selectionSuggestionAlertPresented());
  EXPECT_EQ(count(DiagnosticKind::selectionPromptPresented), 1u);
  advance(10.0);
  EXPECT_EQ(alertsShown(), 1u);
}

TEST_F(HelperWirelessMenuControllerTest, SwitchingMovesTheSelectionAndRefreshes) {
  suggestB();
  alerts_->scriptButton(0);
  advance(4.0);
  ASSERT_EQ(alertsShown(), 1u);
  run();
  EXPECT_EQ(coordinator_->selectedDeviceIdentityID(), b);
  EXPECT_EQ(rowNamed("Ben")->state(), ui::MenuItemState::on);
  EXPECT_EQ(connector_->selectedIdentity(), b);
  EXPECT_EQ(count(DiagnosticKind::selectionPromptInvalidated), 0u);
}

TEST_F(HelperWirelessMenuControllerTest, ASuggestionThatWentStaleInTheWaitShowsNothing) {
  suggestB();
  advance(2.0);
  streamB_->cancel();  // B is gone again
  run();
  advance(4.0);
  EXPECT_EQ(alertsShown(), 0u);
}

TEST_F(HelperWirelessMenuControllerTest, TheDebouncerCrossesItsWrapAndDropsOffersOnceGone) {
  std::vector<std::pair<double, HelperDeviceSwitchPromptDebouncer::Work>> scheduled;
  auto debouncer = HelperDeviceSwitchPromptDebouncer::make(
      [&](double seconds, HelperDeviceSwitchPromptDebouncer::Work work) { scheduled.emplace_back(seconds, work); });
  debouncer->setGenerationForTesting(std::numeric_limits<std::uint64_t>::max());
  int presented = 0;
  bool valid = true;
  debouncer->offerIfStillValid([&] { return valid; }, [&] { ++presented; });
  EXPECT_EQ(debouncer->generation(), 0u) << "wraps to 0";
  debouncer->offerIfStillValid([&] { return valid; }, [&] { presented += 10; });
  ASSERT_EQ(scheduled.size(), 2u);
  EXPECT_EQ(scheduled[0].first, 4.0);
  scheduled[0].second();
  EXPECT_EQ(presented, 0) << "superseded";
  valid = false;
  scheduled[1].second();
  EXPECT_EQ(presented, 0) << "no longer valid";
  valid = true;
  scheduled[1].second();
  EXPECT_EQ(presented, 10);
  debouncer->offerIfStillValid([&] { return true; }, [&] { ++presented; });
  debouncer.reset();
  scheduled.back().second();
  EXPECT_EQ(presented, 10) << "the debouncer is gone";
}

TEST_F(HelperWirelessMenuControllerTest, OffersWhileTheAlertIsUpWaitAndOnlyTheNewestIsShownAfterIt) {
  auto first = suggestB();
  std::optional<HelperDeviceSelectionSuggestion> second, third;
  alerts_->whileModal = [&](const ui::Alert&) {
    if (alertsShown() != 1) return;  // only the first alert waits
    EXPECT_TRUE(controller_->selectionSuggestionAlertPresented());
    // Meanwhile the selection moves to C (offline) and back to A: each change starts a new
    // episode in which B is suggested again.
    for (const Bytes& id : {c, a}) {
      selectConfirmed(id);
      advance(HelperWirelessSettingsCoordinator::manualSelectionGraceSeconds);
      ASSERT_TRUE(coordinator_->pendingSelectionSuggestion());
      (id == c ? second : third) = coordinator_->pendingSelectionSuggestion();
      advance(4.0);  // the debounced offer arrives while the alert is up
      EXPECT_EQ(controller_->queuedDeviceSelectionSuggestion(), id == c ? second : third);
    }
    alerts_->scriptButton(1);
  };
  advance(4.0);
  ASSERT_TRUE(second && third);
  EXPECT_NE(*second, *third);
  EXPECT_NE(first, *third);
  ASSERT_EQ(alertsShown(), 1u);
  EXPECT_FALSE(controller_->selectionSuggestionAlertPresented());
  EXPECT_FALSE(controller_->queuedDeviceSelectionSuggestion()) << "taken out when the alert closed";

  alerts_->scriptButton(1);
  run();  // re-offered at once, without the 4-second wait
  ASSERT_EQ(alertsShown(), 2u);
  EXPECT_EQ(alerts_->last().alert.informativeText, "Ben is authenticated and available. Switch input from Anna to Ben?")
      << "the newer suggestion (from A), not the one from Cleo";
  EXPECT_EQ(coordinator_->presentedSelectionSuggestion(), std::nullopt);
  EXPECT_EQ(count(DiagnosticKind::selectionPromptPresented), 2u);
}

TEST_F(HelperWirelessMenuControllerTest, ARefusedPresentationOnlyRefreshes) {
  auto suggestion = suggestB();
  // Someone else presents it first: it is no longer pending, only presented.
  ASSERT_TRUE(coordinator_->selectionSuggestionPromptDidPresent(suggestion));
  supportSnapshots_.clear();
  controller_->offerDeviceSelectionSwitch(suggestion);
  EXPECT_EQ(alertsShown(), 0u);
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_FALSE(controller_->selectionSuggestionAlertPresented());
}

TEST_F(HelperWirelessMenuControllerTest, NoAlertForADeviceThatIsNoLongerListed) {
  auto suggestion = suggestB();
  // The coordinator still takes the suggestion as valid while B is unpaired elsewhere, so the
  // menu's own check of the listed devices is what refuses it.
  auto unknown = suggestion;
  unknown.availableIdentityID = identity(0xEE);
  controller_->offerDeviceSelectionSwitch(unknown);  // not valid: stops at once
  EXPECT_EQ(alertsShown(), 0u);
  trust({a, c});
  controller_->offerDeviceSelectionSwitch(suggestion);
  EXPECT_EQ(alertsShown(), 0u);
  EXPECT_FALSE(controller_->selectionSuggestionAlertPresented());
}

TEST_F(HelperWirelessMenuControllerTest, TheCurrentNameIsTheRememberedOneOnceTheDeviceIsNoLongerListed) {
  // A cable device is selected, then unplugged; B connects.
  const Bytes cable = identity(0x0C);
  ASSERT_TRUE(coordinator_->cableIdentityDidAuthenticate(route(9), cable, "Cable Phone"));
  run();
  coordinator_->cableDidDisconnect(route(9));
  open(b);
  alerts_->scriptButton(1);
  advance(4.0);
  ASSERT_EQ(alertsShown(), 1u);
  EXPECT_EQ(alerts_->last().alert.informativeText,
            "Ben is authenticated and available. Switch input from Cable Phone to Ben?");

  // After a restart only the identity is known, without a remembered name.
  defaults_->remove("selectedInputDeviceIdentityID.displayName");
  build();
  makeController();
  ASSERT_EQ(coordinator_->selectedDeviceIdentityID(), cable);
  open(b);
  alerts_->scriptButton(1);
  advance(4.0);
  ASSERT_EQ(alertsShown(), 2u);
  EXPECT_EQ(alerts_->last().alert.informativeText,
            "Ben is authenticated and available. Switch input from iPhone or iPad to Ben?");
}

TEST_F(HelperWirelessMenuControllerTest, AnAcceptedSuggestionThatNoLongerAppliesIsReportedInvalidated) {
  suggestB();
  alerts_->whileModal = [&](const ui::Alert&) {
    open(a);  // A comes back while the user reads the alert
    run();
    alerts_->scriptButton(0);  // switch
  };
  advance(4.0);
  ASSERT_EQ(alertsShown(), 1u);
  EXPECT_EQ(coordinator_->selectedDeviceIdentityID(), a);
  EXPECT_EQ(count(DiagnosticKind::selectionPromptInvalidated), 1u);
  EXPECT_FALSE(coordinator_->presentedSelectionSuggestion());
}

// The fake presenter, with work that runs once the alert has been asked for but before it is up:
// a toolkit shows it from its event loop, where other main-queue work may come first.
class LateShowingAlertPresenter final : public ui::AlertPresenter {
 public:
  explicit LateShowingAlertPresenter(std::shared_ptr<ui::testing::FakeAlertPresenter> fake) : fake_(std::move(fake)) {}
  std::function<void()> beforeShown;

  ui::AlertResponse runModal(const ui::Alert& alert, const Shown& shown) override {
    if (auto work = std::exchange(beforeShown, nullptr)) work();
    return fake_->runModal(alert, shown);
  }
  std::shared_ptr<ui::AlertHandle> beginSheet(const ui::Alert& alert, const ui::Window* window,
                                              Completion completion) override {
    return fake_->beginSheet(alert, window, std::move(completion));
  }

 private:
  std::shared_ptr<ui::testing::FakeAlertPresenter> fake_;
};

TEST_F(HelperWirelessMenuControllerTest, TheSwitchPromptIsClosedWhenItsAppLeavesBeforeTheAnswer) {
  std::shared_ptr<ScriptedStream> back;
  const auto leaves = [&] {
    streamB_->terminate(std::nullopt);
    run();
  };
  struct Case {
    const char* name;
    bool cable;  // B is proposed from its proven cable instead of over wireless
    std::function<void()> beforeShown, whileUp, afterAnswer;
    bool answered;  // closed by the user's Switch, not taken back by the menu
    bool switched;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"B leaves while the alert is up", false, nullptr, leaves, nullptr, false, false,
       "wireless.selection switch_prompt=withdrawn reason=proposed_device_gone"},
      {"B leaves before the alert is up", false, leaves, nullptr, nullptr, false, false,
       "wireless.selection switch_prompt=withdrawn reason=proposed_device_gone"},
      {"B leaves after the answer", false, nullptr, nullptr, leaves, true, true,
       "wireless.selection switch=made suggestion=wireless"},
      {"B connects again before its old connection's end is handled", false, nullptr,
       [&] {
         streamB_->terminate(std::nullopt);
         back = open(b);
         run();
       },
       nullptr, true, true, "wireless.selection switch=made suggestion=wireless"},
      {"a cable prompt stays up when its cable goes, and Switch is refused", true, nullptr,
       [&] {
         coordinator_->cableDidDisconnect(route(1));
         run();
       },
       nullptr, true, false, "wireless.selection switch=refused suggestion=cable reason=proposed_cable_gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    defaults_ = UserDefaults::makeInMemory();
    build();
    alerts_ = std::make_shared<ui::testing::FakeAlertPresenter>();
    auto presenter = std::make_shared<LateShowingAlertPresenter>(alerts_);
    alertPresenter_ = presenter;
    makeController();
    pairThreeApps();
    back.reset();
    if (c.cable) {
      selectConfirmed(a);
      ASSERT_FALSE(coordinator_->cableIdentityDidAuthenticate(route(1), b, "Ben"));
      run();
    } else {
      suggestB();
    }
    presenter->beforeShown = c.beforeShown;
    alerts_->whileModal = [&](const ui::Alert&) {
      if (c.whileUp) c.whileUp();
      alerts_->scriptButton(0);  // switch
    };
    clearRecords();
    ScopedLogCapture log;
    advance(HelperDeviceSwitchPromptDebouncer::delaySeconds);
    if (c.afterAnswer) c.afterAnswer();
    run();

    ASSERT_EQ(alertsShown(), 1u);
    EXPECT_FALSE(alerts_->last().handle->isOpen());
    EXPECT_EQ(count(DiagnosticKind::selectionPromptChoice), c.answered ? 1u : 0u);
    EXPECT_EQ(count(DiagnosticKind::selectionPromptInvalidated), c.switched ? 0u : 1u);
    EXPECT_EQ(coordinator_->selectedDeviceIdentityID(), c.switched ? b : a);
    EXPECT_FALSE(coordinator_->presentedSelectionSuggestion());
    EXPECT_FALSE(controller_->selectionSuggestionAlertPresented());
    EXPECT_TRUE(log.sink().contains(c.logged)) << ::testing::PrintToString(log.sink().messages());
    if (back) {
      EXPECT_EQ(coordinator_->admittedStream(b), base(back)) << "B drives input on its new connection";
    }
  }
}

// MARK: Cable connector

TEST_F(HelperWirelessMenuControllerTest, SelectionsReachTheConnectorAndItsCompletionComesBackToTheMainQueueOnce) {
  auto connectorQueue = makeSerialQueue("Lumiquill.Helper.DirectLink");
  connector_ = std::make_shared<RecordingTransportConnector>(HelperTransportConnectorCallbacks{}, connectorQueue);

  ASSERT_TRUE(coordinator_->selectDevice(b));
  EXPECT_TRUE(coordinator_->selectionAwaitingTransport());
  connectorQueue->sync([] {});  // the completion ran there and posted to the main queue
  EXPECT_TRUE(coordinator_->selectionAwaitingTransport()) << "not applied off the main queue";
  run();
  EXPECT_FALSE(coordinator_->selectionAwaitingTransport());
  EXPECT_EQ(count(DiagnosticKind::selectionTransportTeardownCompleted), 1u);
  EXPECT_EQ(connector_->selectedIdentity(), b);

  // The connector goes away before its queue runs the completion: it still arrives, once.
  std::promise<void> release;
  auto released = release.get_future().share();
  connectorQueue->async([released] { released.wait(); });
  ASSERT_TRUE(coordinator_->selectDevice(c));
  connector_.reset();
  release.set_value();
  connectorQueue->sync([] {});
  run();
  EXPECT_FALSE(coordinator_->selectionAwaitingTransport());
  EXPECT_EQ(count(DiagnosticKind::selectionTransportTeardownCompleted), 2u);

  // Without a connector the coordinator hears back at once.
  ASSERT_TRUE(coordinator_->selectDevice(a));
  EXPECT_FALSE(coordinator_->selectionAwaitingTransport());
  EXPECT_EQ(count(DiagnosticKind::selectionTransportTeardownCompleted), 3u);
}

TEST_F(HelperWirelessMenuControllerTest, HandlersDoNothingOnceTheControllerIsGone) {
  auto suggestion = suggestB();
  coordinator_->onDeviceSelectionSuggestion(suggestion);
  controller_.reset();
  advance(5.0);
  EXPECT_EQ(alertsShown(), 0u);
  ASSERT_TRUE(coordinator_->selectDevice(b));
  EXPECT_FALSE(coordinator_->selectionAwaitingTransport()) << "confirmed at once";
  coordinator_->onChanged();
}

// MARK: Recovery listener

TEST_F(HelperWirelessMenuControllerTest, TheRecoveryListenerStartsOnceAndStopsOnceWhenWirelessGoesOff) {
  controller_->refreshWirelessMenu();
  EXPECT_TRUE(recoveryCalls_.empty()) << "no recoverable App";
  setRecords({recordFor(a), recordFor(b, TrustRecordState::revoked)});
  for (int i = 0; i < 3; ++i) controller_->refreshWirelessMenu();
  controller_->refreshWirelessRecoveryListener();
  EXPECT_EQ(recoveryCalls_, std::vector<std::string>{"start"});
  EXPECT_TRUE(controller_->wirelessRecoveryListenerActive());

  ASSERT_TRUE(statusMenu_->wirelessToggleItem()->performAction());  // wireless off
  controller_->refreshWirelessMenu();
  EXPECT_EQ(recoveryCalls_, (std::vector<std::string>{"start", "cancelSession", "stop"}));
  EXPECT_FALSE(controller_->wirelessRecoveryListenerActive());
}

TEST_F(HelperWirelessMenuControllerTest, TheRecoveryListenerWaitsUntilThePairingFlowsConfigureIt) {
  setRecords({recordFor(a), recordFor(b, TrustRecordState::tombstoned)});
  controller_->setRecoveryListener({});
  controller_->refreshWirelessMenu();
  EXPECT_FALSE(controller_->wirelessRecoveryListenerActive());
  controller_->setRecoveryListener(recoveryListener());
  controller_->refreshWirelessRecoveryListener();
  EXPECT_EQ(recoveryCalls_, std::vector<std::string>{"start"});
}

}  // namespace
}  // namespace lq::testing
