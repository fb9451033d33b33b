#pragma once
// Whether the system's launcher (the classic Launchpad, or the application grid of newer
// systems) or Show Desktop is on screen, worked out on the spot from the on-screen window list
// and a bounded walk of the launcher's Accessibility tree. No caching, no notifications.
//
// Stateless and thread-safe; blocks the caller for the window list, the display list and at
// most about 0.12 s of Accessibility work. On Linux the window list is not available, so the
// mode is `unknown` and the event sink takes its fallbacks.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/MacLauncherAXEvidence.h"
#include "input/MacWorkspaceGestureMode.h"
#include "platform/events/Displays.h"
#include "platform/events/Geometry.h"
#include "platform/workspace/Accessibility.h"
#include "platform/workspace/RunningApplications.h"
#include "platform/workspace/WindowList.h"

namespace lq {

// One on-screen window.
struct MacWorkspaceWindowObservation {
  std::optional<std::string> bundleIdentifier;  // of the owning application; absent when unknown
  std::int64_t layer = 0;
  Rect bounds;  // global coordinates
  double alpha = 0;
  bool operator==(const MacWorkspaceWindowObservation&) const = default;
};

class MacLauncherPresentation {
 public:
  MacLauncherPresentation() = delete;

  static constexpr double kAccessibilityBudgetSeconds = 0.12;
  static constexpr std::string_view kDockBundleIdentifier = "com.apple.dock";
  static constexpr std::string_view kSpotlightBundleIdentifier = "com.apple.Spotlight";
  static constexpr std::string_view kCampoBundleIdentifier = "com.apple.campo";

  // What currentMode() asks.
  struct Environment {
    std::shared_ptr<workspace::WindowList> windows;
    std::shared_ptr<events::Displays> displays;
    std::shared_ptr<workspace::RunningApplications> applications;
    std::shared_ptr<workspace::Accessibility> accessibility;
    std::function<double()> uptimeSeconds;
    std::int64_t majorVersion = 0;  // of the operating system
    std::function<bool()> diagnosticsEnabled;
  };

  using WindowPredicate = std::function<bool(const MacWorkspaceWindowObservation&)>;
  using WindowInspector = std::function<MacLauncherAXEvidence(const MacWorkspaceWindowObservation&)>;

  static MacWorkspaceGestureMode currentMode(const Environment& environment);

  // The mode of a window list: major versions 12 and 15 take the classic launcher's rules, 26
  // and later the newer launcher's; other versions are `unknown`.
  static MacWorkspaceGestureMode classify(const std::vector<MacWorkspaceWindowObservation>& windows,
                                          const std::vector<Rect>& displays, std::int64_t majorVersion,
                                          const WindowPredicate& desktopWindowIsDisplaced,
                                          const WindowInspector& inspect);

  // Show Desktop is active: a full-display Dock window at layer 18 or 20, no ordinary window
  // still visibly on a display, and at least one of them displaced.
  static bool confirmsDesktop(const std::vector<MacWorkspaceWindowObservation>& windows,
                              const std::vector<Rect>& displays, const WindowPredicate& isDisplaced);
};

}  // namespace lq
