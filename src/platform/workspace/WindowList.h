#pragma once
// The window server's list of on-screen windows.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/events/Geometry.h"

namespace lq::workspace {

using ProcessId = std::int32_t;

// One window as the list describes it. A property the list does not give (or gives in another
// form) is absent; callers skip such windows.
struct WindowListEntry {
  std::optional<ProcessId> ownerPID;
  std::optional<std::int64_t> layer;  // higher layers are drawn above lower ones
  std::optional<double> alpha;
  std::optional<Rect> bounds;  // global coordinates
  bool operator==(const WindowListEntry&) const = default;
};

// Thread-safe; every call reads the list afresh.
class WindowList {
 public:
  WindowList() = default;
  WindowList(const WindowList&) = delete;
  WindowList& operator=(const WindowList&) = delete;
  virtual ~WindowList() = default;

  // The on-screen windows, front to back; nothing when the list cannot be had.
  virtual std::optional<std::vector<WindowListEntry>> onScreenWindows() = 0;
};

}  // namespace lq::workspace
