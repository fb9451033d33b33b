// The pairing window's controller over a recording view, on a virtual main queue and wall
// clock: what the window shows, the countdown and its expiry, the security-code sheet (each
// decision exactly once), Cancel, the close box, a payload that expired before the window
// was made, and the log lines that tell the sheet's steps to those who drive it from outside.

#include <gtest/gtest.h>

#include "localization/HelperLocalization.h"
#include "pairing/HelperPairingWindowController.h"
#include "pairing/RecordingPairingWindowView.h"
#include "platform/Logger.h"
#include "platform/testing/VirtualTime.h"

namespace lq {
namespace {

using namespace std::chrono_literals;

class PairingWindowTest : public ::testing::Test {
 protected:
  // A window for a payload that expires `seconds` from now.
  void open(double seconds) {
    payload_.expiresAt = scheduler_.clock().now().adding(seconds);
    onMain([&] {
      controller_ = HelperPairingWindowController::make(
          payload_, [this] { ++cancels_; }, view_,
          {.mainQueue = main_, .clock = &scheduler_.clock(), .language = [this] { return language_; }});
    });
  }

  void onMain(const std::function<void()>& work) { main_->sync(work); }
  void advance(std::chrono::microseconds by) { scheduler_.advance(by); }

  // Shows `code` for `attempt`; the decisions and display calls are recorded.
  void showSAS(const Uuid& attempt, const std::string& code = "1A2B3-C4D5E") {
    onMain([&] {
      controller_->showSAS(
          code, attempt, [this, attempt] { displayed_.push_back(attempt); },
          [this, attempt](bool allowed) { decisions_.emplace_back(attempt, allowed); });
    });
  }

  std::string text(std::string_view key) const { return HelperLocalization::text(key, "en"); }
  std::string expiresIn(int seconds, std::string_view language = "en") const {
    return HelperLocalization::format("expiresFormat", {std::int64_t{seconds}}, language);
  }

  testing::VirtualScheduler scheduler_;
  std::shared_ptr<testing::VirtualQueue> main_ = scheduler_.makeMainQueue();
  std::shared_ptr<testing::RecordingPairingWindowView> view_ = std::make_shared<testing::RecordingPairingWindowView>();
  PairingQRCode payload_{Bytes(16, 0x10), Date{}, Bytes(32, 0x20), Bytes(32, 0x30)};
  std::string language_ = "en";
  std::shared_ptr<HelperPairingWindowController> controller_;
  int cancels_ = 0;
  std::vector<Uuid> displayed_;
  std::vector<std::pair<Uuid, bool>> decisions_;
  const Uuid attempt_ = Uuid::random();
};

TEST_F(PairingWindowTest, ShowsTheCodeOfThePayloadAndCountsDownToItsExpiry) {
  open(120);
  EXPECT_EQ(view_->windowTitle, text("pairTitle"));
  EXPECT_EQ(view_->title, text("scanOnPhone"));
  EXPECT_EQ(view_->warning, text("compareWarning"));
  EXPECT_EQ(view_->cancelTitle, text("cancelPairing"));
  EXPECT_EQ(view_->countdown, expiresIn(120)) << "the first value at once";
  ASSERT_TRUE(view_->symbol);
  EXPECT_EQ(view_->symbol, qr::encode(payload_.encodedURL(), qr::ErrorCorrection::medium));
  EXPECT_EQ(view_->shown, 0) << "the owner shows the window";
  onMain([&] { controller_->showWindow(); });
  EXPECT_EQ(view_->shown, 1);

  advance(1s);
  EXPECT_EQ(view_->countdown, expiresIn(119));
  advance(59s);
  EXPECT_EQ(view_->countdown, expiresIn(60));
  EXPECT_EQ(cancels_, 0);
}

TEST_F(PairingWindowTest, SecondsLeftRoundUpAndExpiryCancelsOnce) {
  open(10.2);
  EXPECT_EQ(view_->countdown, expiresIn(11));
  advance(10s);
  EXPECT_EQ(view_->countdown, expiresIn(1)) << "0.2 s left shows 1";
  EXPECT_EQ(cancels_, 0);
  advance(1s);
  EXPECT_EQ(view_->countdown, text("pairExpired"));
  EXPECT_EQ(cancels_, 1);
  EXPECT_EQ(view_->closeCount, 1);
  EXPECT_TRUE(controller_->isClosed());
  EXPECT_FALSE(controller_->isCounting());
  advance(10s);
  EXPECT_EQ(cancels_, 1) << "the closing window and the stopped countdown call nothing more";
  EXPECT_EQ(view_->countdown, text("pairExpired"));
}

// A payload can expire before its window is built (a slow main thread): the window cancels
// itself during construction and the owner must not keep or show it.
TEST_F(PairingWindowTest, APayloadAlreadyExpiredCancelsDuringConstruction) {
  open(-0.5);
  EXPECT_EQ(cancels_, 1) << "before make() returned";
  EXPECT_EQ(view_->countdown, text("pairExpired"));
  EXPECT_TRUE(controller_->isClosed());
  EXPECT_EQ(view_->closeCount, 1);
  EXPECT_FALSE(controller_->isCounting()) << "no countdown left running";
  onMain([&] { controller_->showWindow(); });
  EXPECT_EQ(view_->shown, 0);
  showSAS(attempt_);
  EXPECT_EQ(decisions_, (std::vector{std::pair{attempt_, false}})) << "a closed window shows no code";
  EXPECT_EQ(view_->sheetsBegun, 0);
  view_->countdown.clear();
  advance(5s);
  EXPECT_EQ(cancels_, 1);
  EXPECT_EQ(view_->countdown, "") << "nothing ticks";
}

TEST_F(PairingWindowTest, TheSheetShowsTheCodeAndAllowWaitsForTheApp) {
  open(120);
  onMain([&] { controller_->enableSASApproval(attempt_); });  // before the sheet
  showSAS(attempt_, "ABCDE-12345");
  ASSERT_TRUE(view_->sheet);
  EXPECT_EQ(view_->sheet->messageText, text("compareCode"));
  EXPECT_EQ(view_->sheet->informativeText, HelperLocalization::format("codeMessage", {"ABCDE-12345"}, "en"));
  EXPECT_EQ(view_->sheet->allowTitle, text("allow"));
  EXPECT_EQ(view_->sheet->rejectTitle, text("reject"));
  EXPECT_EQ(displayed_, std::vector{attempt_}) << "once the sheet is up";
  EXPECT_FALSE(view_->allowEnabled) << "an earlier enable does not count";
  onMain([&] { controller_->enableSASApproval(Uuid::random()); });
  EXPECT_FALSE(view_->allowEnabled) << "nor one for another attempt";
  EXPECT_EQ(controller_->approvalState().current, attempt_);

  onMain([&] { controller_->enableSASApproval(attempt_); });
  onMain([&] { view_->pressAllow(); });
  EXPECT_EQ(decisions_, (std::vector{std::pair{attempt_, true}}));
  EXPECT_FALSE(controller_->approvalState().current);
  EXPECT_TRUE(controller_->isCounting()) << "back to counting";
  EXPECT_EQ(cancels_, 0);
}

TEST_F(PairingWindowTest, OneDecisionAtATimeEachCompletedExactlyOnce) {
  open(120);
  showSAS(attempt_);
  const Uuid other = Uuid::random();
  showSAS(other);
  showSAS(attempt_);
  EXPECT_EQ(decisions_, (std::vector{std::pair{other, false}, std::pair{attempt_, false}}))
      << "refused at once while a decision is pending";
  EXPECT_EQ(view_->sheetsBegun, 1) << "the first sheet stays";
  decisions_.clear();

  onMain([&] { controller_->resetSAS(other); });
  EXPECT_TRUE(view_->sheetShown()) << "a reset for another attempt changes nothing";
  onMain([&] { controller_->resetSAS(attempt_); });
  onMain([&] { controller_->resetSAS(attempt_); });
  EXPECT_FALSE(view_->sheetShown());
  EXPECT_EQ(decisions_, (std::vector{std::pair{attempt_, false}})) << "the sheet's own end adds nothing";

  // Reject, then a new attempt can be shown.
  decisions_.clear();
  showSAS(other);
  onMain([&] { view_->pressReject(); });
  EXPECT_EQ(decisions_, (std::vector{std::pair{other, false}}));
  EXPECT_EQ(cancels_, 0);
}

TEST_F(PairingWindowTest, CancelDuringTheSheetEndsItThenTheWindowOnce) {
  open(120);
  showSAS(attempt_);
  onMain([&] { view_->pressCancel(); });
  EXPECT_FALSE(view_->sheetShown());
  EXPECT_EQ(decisions_, (std::vector{std::pair{attempt_, false}}));
  EXPECT_EQ(cancels_, 1);
  EXPECT_EQ(view_->closeCount, 1);
  EXPECT_FALSE(controller_->isCounting());
  onMain([&] {
    controller_->cancelPairing();
    controller_->windowWillClose();
  });
  EXPECT_EQ(cancels_, 1);
  EXPECT_EQ(decisions_.size(), 1u);
}

TEST_F(PairingWindowTest, ExpiryDuringTheSheetCompletesItWithFalse) {
  open(5);
  showSAS(attempt_);
  onMain([&] { controller_->enableSASApproval(attempt_); });
  advance(5s);
  EXPECT_EQ(decisions_, (std::vector{std::pair{attempt_, false}}));
  EXPECT_EQ(cancels_, 1);
  EXPECT_FALSE(view_->sheetShown());
}

// Closing the window by its close box while a code is shown ends the pairing once, and the
// pending decision still completes, with false.
TEST_F(PairingWindowTest, TheCloseBoxEndsThePairingAndThePendingDecision) {
  open(120);
  showSAS(attempt_);
  onMain([&] { view_->pressCloseBox(); });
  EXPECT_EQ(cancels_, 1);
  EXPECT_EQ(decisions_, (std::vector{std::pair{attempt_, false}}));
  EXPECT_FALSE(controller_->isCounting());
  onMain([&] { controller_->cancelPairing(); });
  EXPECT_EQ(cancels_, 1);
  EXPECT_EQ(view_->closeCount, 1) << "a closed window is not closed again";
  showSAS(Uuid::random());
  EXPECT_EQ(view_->sheetsBegun, 1);
}

TEST_F(PairingWindowTest, RefreshLocalizationReReadsTheWindowButNotAnOpenSheet) {
  open(30);
  showSAS(attempt_);
  const auto sheet = view_->sheet;
  language_ = "de";
  onMain([&] { controller_->refreshLocalization(); });
  EXPECT_EQ(view_->windowTitle, HelperLocalization::text("pairTitle", "de"));
  EXPECT_EQ(view_->title, HelperLocalization::text("scanOnPhone", "de"));
  EXPECT_EQ(view_->warning, HelperLocalization::text("compareWarning", "de"));
  EXPECT_EQ(view_->cancelTitle, HelperLocalization::text("cancelPairing", "de"));
  EXPECT_EQ(view_->countdown, expiresIn(30, "de"));
  EXPECT_NE(view_->countdown, expiresIn(30));
  EXPECT_EQ(view_->sheet, sheet);
  EXPECT_EQ(view_->sheetsBegun, 1);
  advance(1s);
  EXPECT_EQ(view_->countdown, expiresIn(29, "de"));
}

// A ceremony that could not be saved: the warning line says so, in the language of the moment,
// until the next attempt shows its code; a closed window shows nothing more.
TEST_F(PairingWindowTest, APairingThatCouldNotBeSavedReplacesTheWarningUntilTheNextCode) {
  open(120);
  showSAS(attempt_);
  onMain([&] {
    controller_->resetSAS(attempt_);
    controller_->showSaveFailure();
  });
  EXPECT_EQ(view_->warning, text("pairingNotSaved"));
  language_ = "ja";
  onMain([&] { controller_->refreshLocalization(); });
  EXPECT_EQ(view_->warning, HelperLocalization::text("pairingNotSaved", "ja"));

  showSAS(Uuid::random());
  EXPECT_EQ(view_->warning, HelperLocalization::text("compareWarning", "ja"));
  EXPECT_FALSE(controller_->showsSaveFailure());

  onMain([&] {
    controller_->cancelPairing();
    controller_->showSaveFailure();
  });
  EXPECT_EQ(view_->warning, HelperLocalization::text("compareWarning", "ja"));
}

// Allow's state cannot be read from the screen: the log says when a sheet is shown, when its
// Allow is enabled (only while it is shown) and when it ends, however it ends, once each; never
// the code.
TEST_F(PairingWindowTest, TheLogTellsTheSheetsStepsButNotItsCode) {
  const std::vector<std::string> shownThenEnded{"pairing.window sas=shown", "pairing.window sas=ended"};
  const std::vector<std::string> enabledThenEnded{"pairing.window sas=shown", "pairing.window sas=allow_enabled",
                                                  "pairing.window sas=ended"};
  struct Case {
    const char* name;
    bool enable;
    std::function<void()> end;
    std::vector<std::string> lines;
  };
  for (const Case& c : std::vector<Case>{
           {"Allow", true, [this] { onMain([&] { view_->pressAllow(); }); }, enabledThenEnded},
           {"Reject", false, [this] { onMain([&] { view_->pressReject(); }); }, shownThenEnded},
           {"the session ends", true, [this] { onMain([&] { controller_->resetSAS(attempt_); }); },
            enabledThenEnded},
           {"Cancel", false, [this] { onMain([&] { view_->pressCancel(); }); }, shownThenEnded},
           {"the close box", true, [this] { onMain([&] { view_->pressCloseBox(); }); }, enabledThenEnded},
           {"expiry", false, [this] { advance(120s); }, shownThenEnded}}) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture logs;
    view_ = std::make_shared<testing::RecordingPairingWindowView>();
    open(120);
    onMain([&] { controller_->enableSASApproval(attempt_); });  // before the sheet
    showSAS(attempt_, "QWERT-98765");
    onMain([&] { controller_->enableSASApproval(Uuid::random()); });
    if (c.enable) onMain([&] { controller_->enableSASApproval(attempt_); });
    c.end();
    onMain([&] {
      controller_->resetSAS(attempt_);
      controller_->enableSASApproval(attempt_);
      controller_->cancelPairing();
    });
    std::vector<std::string> lines;
    for (const auto& message : logs.sink().messages()) {
      EXPECT_EQ(message.find("QWERT"), std::string::npos) << message;
      if (message.starts_with("pairing.window")) lines.push_back(message);
    }
    EXPECT_EQ(lines, c.lines);
  }
}

}  // namespace
}  // namespace lq
