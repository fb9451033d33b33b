#pragma once
// The toolkit's side of the QR pairing window (the pairing window controller drives it): a
// fixed window of 420 × 520 points, titled and closable only, showing top to bottom the
// heading, the QR code (300 × 300, drawn with its quiet zone), the countdown, the warning
// (compare the code, or that a pairing could not be saved) and the Cancel Pairing button; and
// the security-code sheet with Allow and Reject.
//
// Main thread only. The view never decides anything: it reports the Cancel button and the
// window's closing through the actions the controller installs, and a sheet's end through the
// handler given with it.

#include <functional>
#include <optional>
#include <string>

#include "platform/qr/QrCode.h"

namespace lq::ui {

// The texts of the security-code sheet.
struct PairingSheetContent {
  std::string messageText;      // the heading
  std::string informativeText;  // the code and what to do with it
  std::string allowTitle;       // first button; starts disabled
  std::string rejectTitle;      // second button

  bool operator==(const PairingSheetContent&) const = default;
};

class PairingWindowView {
 public:
  struct Actions {
    std::function<void()> cancelPressed;    // the Cancel Pairing button
    std::function<void()> windowWillClose;  // the window is closing (close box or close())
  };

  virtual ~PairingWindowView() = default;

  virtual void setActions(Actions actions) = 0;

  // Texts of the window; each is set again when the language changes.
  virtual void setWindowTitle(const std::string& text) = 0;
  virtual void setTitleText(const std::string& text) = 0;
  virtual void setWarningText(const std::string& text) = 0;
  virtual void setCancelTitle(const std::string& text) = 0;
  virtual void setCountdownText(const std::string& text) = 0;
  // The symbol to draw; nothing leaves the image empty.
  virtual void setQRSymbol(const std::optional<qr::ModuleMatrix>& symbol) = 0;

  // Centres the window on the screen, shows it and brings it to the front.
  virtual void show() = 0;
  // Closes the window; the view then reports windowWillClose (at once or later).
  virtual void close() = 0;

  // Shows the sheet on the window with its first button disabled. When the sheet ends, `ended`
  // runs once: true only when the first button (Allow) ended it.
  virtual void beginSheet(const PairingSheetContent& content, std::function<void(bool allowed)> ended) = 0;
  // Enables the first button of the sheet shown.
  virtual void enableSheetAllow() = 0;
  // Ends the sheet shown without a button (its handler gets false).
  virtual void endSheet() = 0;
};

}  // namespace lq::ui
