#pragma once
// The QR pairing window: it shows the payload's QR code, counts down to the payload's expiry
// and ends the pairing from the window (Cancel, expiry, close box) by calling `onCancel`
// exactly once. When a session reaches its security code, the owner shows the code in a sheet
// with Allow (disabled until the App shows its code too) and Reject; each sheet's decision
// completes exactly once, with true only for Allow. Texts come from the localisation catalog
// and are read again by refreshLocalization(). The log says when a sheet is shown, when its
// Allow is enabled and when it ends ("pairing.window sas=shown|allow_enabled|ended"), never
// its code.
//
// Toolkit-neutral: the window itself is a HelperPairingWindowView. Everything runs on the main
// queue, which also runs the 1 s countdown against the injected wall clock. One controller
// serves one pairing window; after it has closed it refuses every sheet.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pairing/HelperPairingApprovalState.h"
#include "pairing/HelperPairingWindowView.h"
#include "pairing/PairingQRCode.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"
#include "platform/Uuid.h"

namespace lq {

// The controller's collaborators with defaults (empty members take them); tests replace them.
struct HelperPairingWindowEnvironment {
  std::shared_ptr<SerialQueue> mainQueue;  // MainQueue::shared()
  const Clock* clock = nullptr;            // the system clock
  std::function<std::string()> language;   // HelperLocalization::currentLanguage
};

class HelperPairingWindowController : public std::enable_shared_from_this<HelperPairingWindowController> {
 public:
  using Environment = HelperPairingWindowEnvironment;
  static constexpr SerialQueue::Delay kCountdownInterval = std::chrono::seconds(1);

  // Fills `view` from `payload` (texts, the QR code of its URL, the first countdown value) and
  // starts the countdown; the owner shows the window. A payload that has already expired ends
  // the pairing at once: the view shows the expired text, `onCancel` runs before make()
  // returns, the window closes and no countdown runs; the owner then must not keep or show it
  // (isClosed()). REQUIRES: on the main queue.
  static std::shared_ptr<HelperPairingWindowController> make(const PairingQRCode& payload,
                                                             std::function<void()> onCancel,
                                                             std::shared_ptr<HelperPairingWindowView> view,
                                                             Environment environment = {});

  HelperPairingWindowController(const HelperPairingWindowController&) = delete;
  HelperPairingWindowController& operator=(const HelperPairingWindowController&) = delete;
  ~HelperPairingWindowController();

  // All of the following REQUIRE the main queue.

  void showWindow();
  // Shows `code` for `attemptID` in the sheet, then calls `onDisplayed`. `completion` gets the
  // user's decision exactly once. Refused at once (completion(false)) when a decision is
  // pending, another attempt is shown or the window has closed.
  void showSAS(std::string code, const Uuid& attemptID, std::function<void()> onDisplayed,
               std::function<void(bool)> completion);
  // Enables Allow when `attemptID`'s sheet is shown; nothing otherwise.
  void enableSASApproval(const Uuid& attemptID);
  // Dismisses `attemptID`'s sheet and completes its decision with false; nothing otherwise.
  void resetSAS(const Uuid& attemptID);
  // A ceremony of this window could not write its trust: the warning line says that the
  // pairing was not saved (also after a language change) until the next security code is
  // shown, which brings the compare-the-code warning back. Nothing once the window has closed.
  void showSaveFailure();
  bool showsSaveFailure() const { return saveFailureShown_; }
  // Re-reads every text of the window (an open sheet keeps its texts), then the countdown.
  void refreshLocalization();
  // The countdown's tick: shows the seconds left, rounded up; at expiry the expired text, then
  // cancelPairing().
  void refreshCountdown();
  // The Cancel button, also used at expiry: stops the countdown, completes a pending decision
  // with false, calls onCancel and closes the window. Nothing once the window has closed.
  void cancelPairing();
  // The window is closing. While the countdown runs (the close box, or the owner closing it):
  // stops it, completes a pending decision with false and calls onCancel.
  void windowWillClose();

  bool isClosed() const { return closed_; }
  bool isCounting() const { return timer_ != nullptr; }
  Date expiresAt() const { return expiresAt_; }
  const HelperPairingApprovalState& approvalState() const { return approvalState_; }

  // The QR symbol of `text` at error correction M; nothing when it cannot be made.
  static std::optional<qr::ModuleMatrix> qrSymbol(std::string_view text);

 private:
  struct Private {};

 public:
  HelperPairingWindowController(Private, Date expiresAt, std::function<void()> onCancel,
                                std::shared_ptr<HelperPairingWindowView> view, Environment environment);

 private:
  void build(const PairingQRCode& payload);
  std::string language() const;
  std::string text(std::string_view key) const;
  void sheetEnded(const Uuid& attemptID, bool allowed);
  // Dismisses the sheet when one is shown.
  void endShownSheet();
  // Stops the countdown, withdraws the attempt shown and its sheet; the decision that was
  // pending, if any.
  std::function<void(bool)> stopAndTakeDecision();

  const Date expiresAt_;
  const std::function<void()> onCancel_;
  const std::shared_ptr<HelperPairingWindowView> view_;
  const std::shared_ptr<SerialQueue> mainQueue_;
  const Clock* const clock_;
  const std::function<std::string()> language_;

  std::shared_ptr<WorkItem> timer_;
  std::function<void(bool)> approval_;
  bool sheetShown_ = false;
  bool saveFailureShown_ = false;
  HelperPairingApprovalState approvalState_;
  bool closed_ = false;
};

}  // namespace lq
