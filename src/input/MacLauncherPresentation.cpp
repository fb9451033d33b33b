#include "input/MacLauncherPresentation.h"

#include <map>

#include "input/MacLauncherAXReader.h"

namespace lq {

namespace {

constexpr std::int64_t kClassicLauncherLayer = 27;
constexpr std::int64_t kClassicLauncherCoverLayer = 29;
constexpr std::int64_t kNewLauncherLayer = 23;
constexpr std::int64_t kDesktopLayerLow = 18;
constexpr std::int64_t kDesktopLayerHigh = 20;
constexpr double kMinimumApplicationWidth = 160;
constexpr double kMinimumApplicationHeight = 100;

bool isDock(const MacWorkspaceWindowObservation& w) {
  return w.bundleIdentifier == MacLauncherPresentation::kDockBundleIdentifier;
}

bool coversSomeDisplay(const MacWorkspaceWindowObservation& w, const std::vector<Rect>& displays) {
  for (const Rect& d : displays)
    if (MacLauncherAXReader::matches(w.bounds, d)) return true;
  return false;
}

MacWorkspaceGestureMode classifyClassic(const std::vector<MacWorkspaceWindowObservation>& windows,
                                        const std::vector<Rect>& displays,
                                        const MacLauncherPresentation::WindowPredicate& displaced,
                                        const MacLauncherPresentation::WindowInspector& inspect) {
  for (const Rect& display : displays) {
    std::vector<const MacWorkspaceWindowObservation*> collected;
    for (const auto& w : windows)
      if (isDock(w) && w.alpha > 0 && MacLauncherAXReader::matches(w.bounds, display)) collected.push_back(&w);
    const MacWorkspaceWindowObservation* launcher = nullptr;
    bool covered = false;
    for (const auto* w : collected) {
      if (!launcher && w->layer == kClassicLauncherLayer) launcher = w;
      if (w->layer == kClassicLauncherCoverLayer) covered = true;
    }
    if (!launcher) continue;
    if (!covered) return MacWorkspaceGestureMode::launchpad;
    MacLauncherAXEvidence e = inspect(*launcher);
    bool pages = (e.hasSearchField && e.hasReadableSearch) || (e.hasLegacyGrid && e.legacyPageCount >= 2);
    return e.complete && !e.hasNonemptySearch && pages ? MacWorkspaceGestureMode::legacyLaunchpad
                                                       : MacWorkspaceGestureMode::launchpad;
  }
  return MacLauncherPresentation::confirmsDesktop(windows, displays, displaced) ? MacWorkspaceGestureMode::desktop
                                                                                : MacWorkspaceGestureMode::normal;
}

MacWorkspaceGestureMode classifyNew(const std::vector<MacWorkspaceWindowObservation>& windows,
                                    const std::vector<Rect>& displays,
                                    const MacLauncherPresentation::WindowPredicate& displaced,
                                    const MacLauncherPresentation::WindowInspector& inspect) {
  std::vector<const MacWorkspaceWindowObservation*> launchers;
  for (const auto& w : windows) {
    bool host = w.bundleIdentifier == MacLauncherPresentation::kCampoBundleIdentifier ||
                w.bundleIdentifier == MacLauncherPresentation::kSpotlightBundleIdentifier;
    if (host && w.layer == kNewLauncherLayer && w.alpha > 0) launchers.push_back(&w);
  }
  if (launchers.empty())
    return MacLauncherPresentation::confirmsDesktop(windows, displays, displaced) ? MacWorkspaceGestureMode::desktop
                                                                                  : MacWorkspaceGestureMode::normal;
  for (const auto* w : launchers) {
    MacLauncherAXEvidence e = inspect(*w);
    if (e.hasSearchField && (e.hasAppsGrid || e.hasAlphabeticGrid)) return MacWorkspaceGestureMode::launchpad;
  }
  return MacWorkspaceGestureMode::systemOverlay;
}

}  // namespace

MacWorkspaceGestureMode MacLauncherPresentation::classify(const std::vector<MacWorkspaceWindowObservation>& windows,
                                                          const std::vector<Rect>& displays, std::int64_t majorVersion,
                                                          const WindowPredicate& desktopWindowIsDisplaced,
                                                          const WindowInspector& inspect) {
  if (majorVersion == 12 || majorVersion == 15)
    return classifyClassic(windows, displays, desktopWindowIsDisplaced, inspect);
  if (majorVersion >= 26) return classifyNew(windows, displays, desktopWindowIsDisplaced, inspect);
  return MacWorkspaceGestureMode::unknown;
}

bool MacLauncherPresentation::confirmsDesktop(const std::vector<MacWorkspaceWindowObservation>& windows,
                                              const std::vector<Rect>& displays, const WindowPredicate& isDisplaced) {
  bool dockCovers = false;
  for (const auto& w : windows) {
    if (isDock(w) && w.alpha > 0 && (w.layer == kDesktopLayerLow || w.layer == kDesktopLayerHigh) &&
        coversSomeDisplay(w, displays)) {
      dockCovers = true;
      break;
    }
  }
  if (!dockCovers) return false;
  std::vector<const MacWorkspaceWindowObservation*> applications;
  for (const auto& w : windows) {
    if (w.layer == 0 && w.alpha > 0 && w.bundleIdentifier && !isDock(w) &&
        w.bounds.width() >= kMinimumApplicationWidth && w.bounds.height() >= kMinimumApplicationHeight)
      applications.push_back(&w);
  }
  for (const auto* w : applications)
    if (MacLauncherAXReader::overlapsSomeDisplay(w->bounds, displays)) return false;
  for (const auto* w : applications)
    if (isDisplaced(*w)) return true;
  return false;
}

MacWorkspaceGestureMode MacLauncherPresentation::currentMode(const Environment& environment) {
  std::optional<std::vector<workspace::WindowListEntry>> list = environment.windows->onScreenWindows();
  if (!list) return MacWorkspaceGestureMode::unknown;
  events::DisplayList active = environment.displays->activeDisplays();
  if (!active.ok() || active.bounds().empty()) return MacWorkspaceGestureMode::unknown;
  const std::vector<Rect>& displays = active.bounds();

  std::vector<MacWorkspaceWindowObservation> windows;
  std::map<workspace::ProcessId, std::optional<std::string>> bundleByProcess;
  std::map<std::string, workspace::ProcessId, std::less<>> processByBundle;
  for (const workspace::WindowListEntry& entry : *list) {
    if (!entry.ownerPID || !entry.layer || !entry.alpha || !entry.bounds) continue;
    workspace::ProcessId pid = *entry.ownerPID;
    auto cached = bundleByProcess.find(pid);
    if (cached == bundleByProcess.end())
      cached = bundleByProcess.emplace(pid, environment.applications->bundleIdentifier(pid)).first;
    const std::optional<std::string>& bundle = cached->second;
    if (bundle) processByBundle[*bundle] = pid;
    windows.push_back({bundle, *entry.layer, *entry.bounds, *entry.alpha});
  }

  double deadline = environment.uptimeSeconds() + kAccessibilityBudgetSeconds;
  MacLauncherAXContext context{*environment.accessibility, environment.uptimeSeconds, environment.diagnosticsEnabled};
  auto processOf = [&](const MacWorkspaceWindowObservation& w) -> std::optional<workspace::ProcessId> {
    if (!w.bundleIdentifier) return std::nullopt;
    auto it = processByBundle.find(*w.bundleIdentifier);
    if (it == processByBundle.end()) return std::nullopt;
    return it->second;
  };
  auto displaced = [&](const MacWorkspaceWindowObservation& w) {
    std::optional<workspace::ProcessId> pid = processOf(w);
    return pid && MacLauncherAXReader::hasDesktopDisplacement(context, *pid, w.bounds, displays, deadline);
  };
  auto inspect = [&](const MacWorkspaceWindowObservation& w) {
    std::optional<workspace::ProcessId> pid = processOf(w);
    if (!pid) {
      MacLauncherAXEvidence none;
      none.complete = false;  // nothing was read
      return none;
    }
    return MacLauncherAXReader::read(context, *pid, w.bounds, isDock(w), deadline);
  };
  return classify(windows, displays, environment.majorVersion, displaced, inspect);
}

}  // namespace lq
