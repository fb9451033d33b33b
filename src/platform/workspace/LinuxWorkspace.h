#pragma once
// What stands behind the window list, Accessibility, the running applications and other
// applications' preferences on Linux. X11 has no window layers, no Accessibility API the
// helper could walk in other processes and no bundle identifiers, and the desktop's keyboard
// shortcuts are not stored as symbolic hot keys. So these report nothing, and the code above
// them takes its documented fallbacks: the launcher's state is unknown, an application under
// the pointer cannot be found, and the system shortcuts are the defaults.

#include "platform/workspace/Accessibility.h"
#include "platform/workspace/PreferencesReader.h"
#include "platform/workspace/RunningApplications.h"
#include "platform/workspace/WindowList.h"

namespace lq::workspace {

// No window list.
class LinuxWindowList final : public WindowList {
 public:
  std::optional<std::vector<WindowListEntry>> onScreenWindows() override { return std::nullopt; }
};

// Not available, not trusted; every element fails with `apiDisabled`.
class LinuxAccessibility final : public Accessibility {
 public:
  bool isAvailable() override { return false; }
  bool isProcessTrusted() override { return false; }
  AXElementRef applicationElement(ProcessId pid) override;
  AXElementRef systemWideElement() override;
  AXResult<AXElementRef> elementAtPosition(const AXElement& application, float x, float y) override;
};

// No application is known.
class LinuxRunningApplications final : public RunningApplications {
 public:
  std::optional<std::string> bundleIdentifier(ProcessId) override { return std::nullopt; }
  std::optional<ProcessId> frontmostApplicationPID() override { return std::nullopt; }
};

// No stored preferences of other applications.
class LinuxPreferencesReader final : public PreferencesReader {
 public:
  std::optional<PreferenceValue> copyAppValue(std::string_view, std::string_view) override { return std::nullopt; }
};

}  // namespace lq::workspace
