#include "pairing/HelperPairingWindowController.h"

#include <cassert>
#include <cmath>
#include <cstdint>
#include <utility>

#include "localization/HelperLocalization.h"
#include "pairing/PairingLog.h"
#include "platform/MainQueue.h"

namespace lq {
namespace {

// The security-code sheet's steps, for those who drive the window from outside: Allow's state
// cannot be read from the screen. Never the code, a secret of the ceremony.
void logSheet(std::string_view step) { pairingLogger().notice("pairing.window sas=%{public}s", {step}); }

}  // namespace

std::shared_ptr<HelperPairingWindowController> HelperPairingWindowController::make(
    const PairingQRCode& payload, std::function<void()> onCancel, std::shared_ptr<HelperPairingWindowView> view,
    Environment environment) {
  auto controller = std::make_shared<HelperPairingWindowController>(Private{}, payload.expiresAt, std::move(onCancel),
                                                                    std::move(view), std::move(environment));
  controller->build(payload);
  return controller;
}

HelperPairingWindowController::HelperPairingWindowController(Private, Date expiresAt, std::function<void()> onCancel,
                                                             std::shared_ptr<HelperPairingWindowView> view,
                                                             Environment environment)
    : expiresAt_(expiresAt),
      onCancel_(std::move(onCancel)),
      view_(std::move(view)),
      mainQueue_(environment.mainQueue ? std::move(environment.mainQueue) : MainQueue::shared()),
      clock_(environment.clock ? environment.clock : &Clock::system()),
      language_(environment.language ? std::move(environment.language)
                                     : std::function<std::string()>(HelperLocalization::currentLanguage)) {}

HelperPairingWindowController::~HelperPairingWindowController() {
  if (timer_) timer_->cancel();
}

std::string HelperPairingWindowController::language() const { return language_(); }

std::string HelperPairingWindowController::text(std::string_view key) const {
  return HelperLocalization::text(key, language());
}

std::optional<qr::ModuleMatrix> HelperPairingWindowController::qrSymbol(std::string_view text) {
  return qr::encode(text, PairingQRCode::kErrorCorrection);
}

void HelperPairingWindowController::build(const PairingQRCode& payload) {
  assert(mainQueue_->isCurrent());
  std::weak_ptr<HelperPairingWindowController> weak = weak_from_this();
  view_->setActions({
      [weak] {
        if (auto self = weak.lock()) self->cancelPairing();
      },
      [weak] {
        if (auto self = weak.lock()) self->windowWillClose();
      },
  });
  view_->setQRSymbol(qrSymbol(payload.encodedURL()));
  view_->setCountdownText("");
  // The texts, then the first countdown value; an expired payload cancels right there, which
  // also stops the countdown armed here.
  timer_ = repeatEvery(mainQueue_, kCountdownInterval, [weak] {
    if (auto self = weak.lock()) self->refreshCountdown();
  });
  refreshLocalization();
}

void HelperPairingWindowController::showWindow() {
  assert(mainQueue_->isCurrent());
  if (!closed_) view_->show();
}

void HelperPairingWindowController::refreshLocalization() {
  assert(mainQueue_->isCurrent());
  view_->setWindowTitle(text("pairTitle"));
  view_->setTitleText(text("scanOnPhone"));
  view_->setWarningText(text(saveFailureShown_ ? "pairingNotSaved" : "compareWarning"));
  view_->setCancelTitle(text("cancelPairing"));
  refreshCountdown();
}

void HelperPairingWindowController::refreshCountdown() {
  assert(mainQueue_->isCurrent());
  const double remaining = std::ceil(expiresAt_.secondsSince(clock_->now()));
  if (!(remaining >= 1)) {
    view_->setCountdownText(text("pairExpired"));
    cancelPairing();
    return;
  }
  view_->setCountdownText(
      HelperLocalization::format("expiresFormat", {static_cast<std::int64_t>(remaining)}, language()));
}

void HelperPairingWindowController::showSAS(std::string code, const Uuid& attemptID, std::function<void()> onDisplayed,
                                            std::function<void(bool)> completion) {
  assert(mainQueue_->isCurrent());
  if (approval_ || closed_ || !approvalState_.begin(attemptID)) {
    completion(false);
    return;
  }
  approval_ = std::move(completion);
  const std::string language = this->language();
  if (std::exchange(saveFailureShown_, false))
    view_->setWarningText(HelperLocalization::text("compareWarning", language));
  HelperPairingSheetContent content{HelperLocalization::text("compareCode", language),
                                    HelperLocalization::format("codeMessage", {std::move(code)}, language),
                                    HelperLocalization::text("allow", language),
                                    HelperLocalization::text("reject", language)};
  sheetShown_ = true;
  std::weak_ptr<HelperPairingWindowController> weak = weak_from_this();
  view_->beginSheet(content, [weak, attemptID](bool allowed) {
    if (auto self = weak.lock()) self->sheetEnded(attemptID, allowed);
  });
  logSheet("shown");
  if (onDisplayed) onDisplayed();
}

void HelperPairingWindowController::sheetEnded(const Uuid& attemptID, bool allowed) {
  // A decision completed elsewhere (reset, cancel) has finished the attempt already.
  if (!approvalState_.finish(attemptID)) return;
  if (std::exchange(sheetShown_, false)) logSheet("ended");
  auto approval = std::exchange(approval_, nullptr);
  if (approval) approval(allowed);
}

void HelperPairingWindowController::endShownSheet() {
  if (!std::exchange(sheetShown_, false)) return;
  view_->endSheet();
  logSheet("ended");
}

void HelperPairingWindowController::enableSASApproval(const Uuid& attemptID) {
  assert(mainQueue_->isCurrent());
  if (!approvalState_.matches(attemptID) || !sheetShown_) return;
  view_->enableSheetAllow();
  // Only once the button is enabled: whoever reads the line may press it at once.
  logSheet("allow_enabled");
}

void HelperPairingWindowController::resetSAS(const Uuid& attemptID) {
  assert(mainQueue_->isCurrent());
  if (!approvalState_.finish(attemptID)) return;
  auto approval = std::exchange(approval_, nullptr);
  endShownSheet();
  if (approval) approval(false);
}

void HelperPairingWindowController::showSaveFailure() {
  assert(mainQueue_->isCurrent());
  if (closed_) return;
  saveFailureShown_ = true;
  view_->setWarningText(text("pairingNotSaved"));
}

std::function<void(bool)> HelperPairingWindowController::stopAndTakeDecision() {
  if (auto timer = std::exchange(timer_, nullptr)) timer->cancel();
  closed_ = true;
  approvalState_.current.reset();
  auto approval = std::exchange(approval_, nullptr);
  endShownSheet();
  return approval;
}

void HelperPairingWindowController::cancelPairing() {
  assert(mainQueue_->isCurrent());
  if (closed_) return;
  auto approval = stopAndTakeDecision();
  if (approval) approval(false);
  if (onCancel_) onCancel_();
  view_->close();
}

void HelperPairingWindowController::windowWillClose() {
  assert(mainQueue_->isCurrent());
  if (!timer_) return;
  auto approval = stopAndTakeDecision();
  if (approval) approval(false);
  if (onCancel_) onCancel_();
}

}  // namespace lq
