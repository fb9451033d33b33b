#pragma once
// Shared pieces of the Qt layer's implementation files. Never included outside
// src/platform/qt.

#include <QIcon>
#include <QString>
#include <QWidget>
#include <string>
#include <string_view>

#include "platform/ui/Image.h"
#include "platform/ui/Window.h"

namespace lq::qt::detail {

inline QString toQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Qt reads "&" in menu and button titles as a keyboard mnemonic marker; titles are shown as
// written.
inline QString withoutMnemonics(std::string_view text) { return toQString(text).replace('&', "&&"); }

// The icon of a toolkit-neutral image; drawings are painted at whatever size is asked.
QIcon iconFor(const ui::Image& image);

// A text window's text that waits for the window to be shown, kept on its text view (the test
// driver reads it there too).
inline constexpr const char* kPendingTextProperty = "lq.pendingText";

// Windows of this layer expose their widget so that sheets and dialogs can attach to them.
class WidgetWindow {
 public:
  virtual ~WidgetWindow() = default;
  virtual QWidget* widget() const = 0;
};

// The widget of a window made by this layer, or null (no window, or a window of another kind).
inline QWidget* widgetOf(const ui::Window* window) {
  auto* widgetWindow = dynamic_cast<const WidgetWindow*>(window);
  return widgetWindow ? widgetWindow->widget() : nullptr;
}

// Escape and Ctrl+W close `window` (as its close button does) while it has the keyboard focus,
// as users expect of a dialog-like window on this desktop. A sheet on it takes the keys first.
void closeOnEscapeAndCtrlW(QWidget* window);

}  // namespace lq::qt::detail
