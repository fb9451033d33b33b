#pragma once
// The Qt implementations of the toolkit-neutral user interface (Qt Widgets: a tray icon with
// the mirrored menu, message boxes, plain-text windows, the non-native file dialog, the
// clipboard, and opening addresses through the desktop). Qt-free header.
//
// REQUIRES: the Qt application exists (QtApplication). Main thread only.

#include <memory>

#include "platform/ui/Alert.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/PairingWindow.h"
#include "platform/ui/SavePanel.h"
#include "platform/ui/StatusItem.h"
#include "platform/ui/UrlOpener.h"
#include "platform/ui/Window.h"

namespace lq::qt {

// A tray icon. It is shown at once; without a tray host it waits for one (Qt embeds it when a
// host appears). A left click opens the menu as a right click does.
std::shared_ptr<ui::StatusItem> makeStatusItem();
// Alerts on message boxes: plain text (never rich text, so names from outside show as
// written), buttons in the given order with the first as default, Escape as the alert says.
std::shared_ptr<ui::AlertPresenter> makeAlertPresenter();
std::shared_ptr<ui::WindowPresenter> makeWindowPresenter();
std::shared_ptr<ui::SavePanel> makeSavePanel();
std::shared_ptr<ui::Clipboard> makeClipboard();
std::shared_ptr<ui::UrlOpener> makeUrlOpener();

// The QR pairing window, hidden until shown. The object is also a ui::Window, so alerts and
// panels can be sheets on it; its security-code sheet is a window-modal alert.
std::shared_ptr<ui::PairingWindowView> makePairingWindowView();
// The pairing window's identifier (its widget's object name), for tests and automation.
inline constexpr const char* kPairingWindowIdentifier = "lq.pairingWindow";

}  // namespace lq::qt
