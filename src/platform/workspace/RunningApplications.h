#pragma once
// The applications that run in the user's session.

#include <optional>
#include <string>

#include "platform/workspace/WindowList.h"

namespace lq::workspace {

// Thread-safe; every call asks afresh.
class RunningApplications {
 public:
  RunningApplications() = default;
  RunningApplications(const RunningApplications&) = delete;
  RunningApplications& operator=(const RunningApplications&) = delete;
  virtual ~RunningApplications() = default;

  // The bundle identifier of the running application with this process identifier; nothing
  // when no such application runs or it has no identifier.
  virtual std::optional<std::string> bundleIdentifier(ProcessId pid) = 0;
  // The process of the frontmost application; nothing when there is none.
  virtual std::optional<ProcessId> frontmostApplicationPID() = 0;
};

}  // namespace lq::workspace
