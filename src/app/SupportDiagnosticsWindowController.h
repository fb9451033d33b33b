#pragma once
// The support window and its submenu. The window shows the support report (after two guidance
// paragraphs) read-only, and lets the user refresh it, copy it to the clipboard or save it as a
// text file; nothing is ever sent anywhere. The submenu links to the maker's support web page
// and opens the window.
//
// One controller per process, made with the application delegate and kept for its life. The
// window is made hidden at construction, shown by openReport() and only hidden when closed.
// Main thread only; menu and button actions hold the controller weakly.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/SupportDiagnostics.h"
#include "localization/SupportDiagnosticText.h"
#include "platform/Bundle.h"
#include "platform/Clock.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/Menu.h"
#include "platform/ui/SavePanel.h"
#include "platform/ui/UrlOpener.h"
#include "platform/ui/Window.h"

namespace lq {

class SupportDiagnosticsWindowController : public std::enable_shared_from_this<SupportDiagnosticsWindowController> {
 public:
  struct Environment {
    std::shared_ptr<ui::WindowPresenter> windows;
    std::shared_ptr<ui::AlertPresenter> alerts;
    std::shared_ptr<ui::SavePanel> savePanel;
    std::shared_ptr<ui::Clipboard> clipboard;
    std::shared_ptr<ui::UrlOpener> urlOpener;
    // The recorder whose report is shown; the shared one when null.
    std::shared_ptr<SupportDiagnostics> diagnostics;
    const Bundle* bundle = nullptr;  // the main bundle when null
    const Clock* clock = nullptr;    // the system clock when null
  };

  static constexpr std::string_view suggestedFileName = "Lumiquill-Helper-Diagnostics.txt";
  static constexpr std::string_view windowIdentifier = "LumiquillHelper.SupportDiagnostics";

  // Builds the window (hidden) and titles everything.
  static std::shared_ptr<SupportDiagnosticsWindowController> make(Environment environment);
  SupportDiagnosticsWindowController(const SupportDiagnosticsWindowController&) = delete;
  SupportDiagnosticsWindowController& operator=(const SupportDiagnosticsWindowController&) = delete;

  // Run before each report is built; the shell refreshes the live state fields there.
  void setPrepareSnapshot(std::function<void()> prepare) { prepareSnapshot_ = std::move(prepare); }

  // The submenu's parent item ("Help & Diagnostics"), holding the website and report items.
  // The controller keeps the three items weakly to re-title them.
  std::shared_ptr<ui::MenuItem> menuItem();

  // Menu actions. When no application opens the support website, an alert shows its address
  // selected in a field, with a button that copies it.
  void openWebsite();
  void openReport();
  // Button actions.
  void refreshReport();
  void copyReport();
  void saveReport();

  // Re-titles the window, the menu items and the buttons in the current language; rebuilds
  // the text only while the window is visible.
  void refreshLocalization();

  // The shown text: the guidance paragraphs, each followed by a blank line, then the report.
  std::string reportText() const;
  const std::shared_ptr<ui::TextWindow>& window() const { return window_; }

 private:
  explicit SupportDiagnosticsWindowController(Environment environment);
  void save(const std::filesystem::path& file, const std::string& text);

  Environment env_;
  std::shared_ptr<ui::TextWindow> window_;
  std::vector<SupportDiagnosticText::Key> buttons_;
  std::function<void()> prepareSnapshot_;
  std::weak_ptr<ui::MenuItem> parentMenuItem_;
  std::weak_ptr<ui::MenuItem> websiteMenuItem_;
  std::weak_ptr<ui::MenuItem> reportMenuItem_;
};

}  // namespace lq
