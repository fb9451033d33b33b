#pragma once
// Restarting the helper as a fresh process: the workflow (quiesce, launch, then terminate the
// old instance or resume it and explain) and the launcher behind it.
//
// On Linux a successful spawn only says that a process exists; the old instance would then
// end, and a new one that dies at once would leave no helper at all. So the launch counts as
// done only once the new process holds the input-ownership lock (read from /proc/locks, never
// by taking the lock), within a bounded wait; a child that ends first or misses the deadline is
// ended and the launch counts as failed, so the old instance resumes.
//
// Main thread only. The workflow keeps itself alive until it has finished.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/Clock.h"
#include "platform/SelfRelaunch.h"
#include "platform/SerialQueue.h"

namespace lq {

enum class HelperSelfRelaunchResult { launched, failed };

struct HelperSelfRelauncher {
  using Completion = std::function<void(HelperSelfRelaunchResult)>;
  // Starts the launch; the completion runs once, on the main queue.
  std::function<void(Completion)> launchHandler;

  struct Options {
    std::chrono::microseconds lockDeadline = std::chrono::seconds(5);
    std::chrono::microseconds pollInterval = std::chrono::milliseconds(20);
  };
  // Spawns a new instance through `launcher` and waits, polling on the main queue, until it
  // holds the lock file at `lockPath`.
  static HelperSelfRelauncher spawningNewInstance(std::shared_ptr<ProcessLaunching> launcher,
                                                  std::filesystem::path lockPath,
                                                  std::shared_ptr<SerialQueue> mainQueue, const Clock& clock,
                                                  Options options);
  static HelperSelfRelauncher spawningNewInstance(std::shared_ptr<ProcessLaunching> launcher,
                                                  std::filesystem::path lockPath,
                                                  std::shared_ptr<SerialQueue> mainQueue, const Clock& clock) {
    return spawningNewInstance(std::move(launcher), std::move(lockPath), std::move(mainQueue), clock, Options());
  }
};

enum class HelperRelaunchWorkflowDiagnostic { quiesced, launchSucceeded, launchFailed, resumedAfterFailure };

// Logs the diagnostic's line on the Startup logger.
void logRelaunchDiagnostic(HelperRelaunchWorkflowDiagnostic diagnostic);

class HelperRelaunchWorkflow final : public std::enable_shared_from_this<HelperRelaunchWorkflow> {
 public:
  struct Fields {
    // Lets go of everything the new instance needs; calls its completion (on the main queue)
    // when done.
    std::function<void(std::function<void()> completion)> quiesce;
    HelperSelfRelauncher relauncher;
    std::function<void()> resumeAfterFailure;
    std::function<void()> terminateOldInstance;
    std::function<void()> presentFailure;
    std::function<void(HelperRelaunchWorkflowDiagnostic)> diagnostic;
  };
  static std::shared_ptr<HelperRelaunchWorkflow> make(Fields fields);

  // Quiesce, then launch; then terminate the old instance, or resume it and present the failure.
  void perform();

 private:
  explicit HelperRelaunchWorkflow(Fields fields) : f_(std::move(fields)) {}
  void launched(HelperSelfRelaunchResult result);
  void report(HelperRelaunchWorkflowDiagnostic diagnostic) const {
    if (f_.diagnostic) f_.diagnostic(diagnostic);
  }

  Fields f_;
};

}  // namespace lq
