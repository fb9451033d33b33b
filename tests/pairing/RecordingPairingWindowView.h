#pragma once
// A pairing window view that records what the controller shows; the test plays the user
// through it. Like the toolkit, closing the window reports windowWillClose at once, and ending
// a sheet runs its handler. Main thread (the test's) only.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "pairing/HelperPairingWindowView.h"

namespace lq::testing {

class RecordingPairingWindowView final : public HelperPairingWindowView {
 public:
  void setActions(Actions actions) override { this->actions = std::move(actions); }
  void setWindowTitle(const std::string& text) override { windowTitle = text; }
  void setTitleText(const std::string& text) override { title = text; }
  void setWarningText(const std::string& text) override { warning = text; }
  void setCancelTitle(const std::string& text) override { cancelTitle = text; }
  void setCountdownText(const std::string& text) override { countdown = text; }
  void setQRSymbol(const std::optional<qr::ModuleMatrix>& symbol) override { this->symbol = symbol; }
  void show() override { ++shown; }
  void close() override {
    ++closeCount;
    if (actions.windowWillClose) actions.windowWillClose();
  }
  void beginSheet(const HelperPairingSheetContent& content, std::function<void(bool)> ended) override {
    ++sheetsBegun;
    sheet = content;
    sheetEnded = std::move(ended);
    allowEnabled = false;
  }
  void enableSheetAllow() override { allowEnabled = true; }
  void endSheet() override { end(false); }

  // The user's side.
  void pressAllow() {
    ASSERT_TRUE(allowEnabled) << "Allow is disabled";
    end(true);
  }
  void pressReject() { end(false); }
  void pressCancel() { actions.cancelPressed(); }
  void pressCloseBox() { close(); }

  bool sheetShown() const { return static_cast<bool>(sheetEnded); }

  Actions actions;
  std::string windowTitle, title, warning, cancelTitle, countdown;
  std::optional<qr::ModuleMatrix> symbol;
  int shown = 0;
  int closeCount = 0;
  int sheetsBegun = 0;
  std::optional<HelperPairingSheetContent> sheet;
  bool allowEnabled = false;

 private:
  void end(bool allowed) {
    if (auto ended = std::exchange(sheetEnded, nullptr)) ended(allowed);
  }
  std::function<void(bool)> sheetEnded;
};

}  // namespace lq::testing
