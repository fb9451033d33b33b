#pragma once
// Bounded walks of another process's Accessibility tree for launcher detection: every walk
// stops at a deadline of system uptime, a node budget, a depth limit and a child limit, and
// sets a short messaging time-out on each element it asks.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/MacLauncherAXEvidence.h"
#include "platform/events/Geometry.h"
#include "platform/workspace/Accessibility.h"

namespace lq {

struct MacLauncherAXContext {
  workspace::Accessibility& accessibility;
  std::function<double()> uptimeSeconds;
  // Whether the user default "LumiquillLauncherDiagnostics" asks for the walk's trace line.
  std::function<bool()> diagnosticsEnabled;
};

class MacLauncherAXReader {
 public:
  MacLauncherAXReader() = delete;

  static constexpr float kMessagingTimeoutSeconds = 0.02f;
  static constexpr int kMaximumNodes = 256;
  static constexpr int kMaximumDepth = 12;
  static constexpr std::int64_t kMaximumChildren = 80;
  static constexpr std::int64_t kMaximumWindows = 32;
  static constexpr std::size_t kMaximumTraceEntries = 32;
  static constexpr double kFrameTolerance = 2.0;
  static constexpr double kDisplacement = 40.0;

  // Walks the tree of `pid` depth first for what the launcher window at `bounds` shows;
  // `legacy` selects the classic Dock-hosted launcher's rules. With diagnostics on, a classic
  // walk writes one "launcher_ax" line to the launcher logger.
  static MacLauncherAXEvidence read(const MacLauncherAXContext& context, workspace::ProcessId pid, const Rect& bounds,
                                    bool legacy, double deadline);

  // Whether one of the process's windows is rendered away from where Accessibility places it
  // (by more than 40 points in x or y, same size within 2 points) while that place is on a
  // display: how Show Desktop moves windows aside.
  static bool hasDesktopDisplacement(const MacLauncherAXContext& context, workspace::ProcessId pid,
                                     const Rect& rendered, const std::vector<Rect>& displays, double deadline);

  // An element's frame from "AXPosition" and "AXSize"; nothing unless both are there and of
  // point and size kind.
  static std::optional<Rect> frame(const workspace::AXElement& element);
  // An attribute as text; nothing when it is missing or no text.
  static std::optional<std::string> string(const workspace::AXElement& element, std::string_view attribute);

  // Whether `frame` and some display share a rectangle wider and higher than 40 points.
  static bool overlapsSomeDisplay(const Rect& frame, const std::vector<Rect>& displays);
  // Whether two rectangles agree within `tolerance` in minimum x, minimum y, width and height.
  static bool matches(const Rect& a, const Rect& b, double tolerance = kFrameTolerance);
};

}  // namespace lq
