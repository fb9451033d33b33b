#include "app/HelperRelaunch.h"

#include <cstring>

#include "diagnostics/StartupDiagnostics.h"

namespace lq {
namespace {

// One launch: the child's process id and the deadline by which it must hold the lock.
struct LaunchWatch : std::enable_shared_from_this<LaunchWatch> {
  std::shared_ptr<ProcessLaunching> launcher;
  std::filesystem::path lockPath;
  std::shared_ptr<SerialQueue> mainQueue;
  const Clock* clock = nullptr;
  HelperSelfRelauncher::Options options;
  HelperSelfRelauncher::Completion completion;
  pid_t child = -1;
  std::uint64_t deadlineMicros = 0;

  void start() {
    auto spawned = launcher->spawn();
    if (!spawned) {
      StartupDiagnostics::logger().error("helper_relaunch spawn_failed errno=%{public}d error=%{public}s",
                                         {spawned.error(), std::strerror(spawned.error())});
      finish(HelperSelfRelaunchResult::failed);
      return;
    }
    child = *spawned;
    deadlineMicros = clock->uptimeMicros() + static_cast<std::uint64_t>(options.lockDeadline.count());
    StartupDiagnostics::logger().notice("helper_relaunch spawned pid=%{public}d", {static_cast<int>(child)});
    scheduleCheck();
  }

  void scheduleCheck() {
    mainQueue->asyncAfter(options.pollInterval, [self = shared_from_this()] { self->check(); });
  }

  void check() {
    if (launcher->holdsFileLock(child, lockPath)) {
      StartupDiagnostics::logger().notice("helper_relaunch new_instance_holds_lock=true pid=%{public}d",
                                          {static_cast<int>(child)});
      finish(HelperSelfRelaunchResult::launched);
      return;
    }
    if (launcher->reapIfEnded(child)) {
      StartupDiagnostics::logger().error("helper_relaunch new_instance_ended=true pid=%{public}d",
                                         {static_cast<int>(child)});
      finish(HelperSelfRelaunchResult::failed);
      return;
    }
    if (clock->uptimeMicros() >= deadlineMicros) {
      StartupDiagnostics::logger().error("helper_relaunch new_instance_lock_timeout=true pid=%{public}d action=end",
                                         {static_cast<int>(child)});
      launcher->end(child);
      finish(HelperSelfRelaunchResult::failed);
      return;
    }
    scheduleCheck();
  }

  void finish(HelperSelfRelaunchResult result) {
    mainQueue->async([completion = std::move(completion), result] { completion(result); });
  }
};

}  // namespace

HelperSelfRelauncher HelperSelfRelauncher::spawningNewInstance(std::shared_ptr<ProcessLaunching> launcher,
                                                               std::filesystem::path lockPath,
                                                               std::shared_ptr<SerialQueue> mainQueue,
                                                               const Clock& clock, Options options) {
  HelperSelfRelauncher relauncher;
  relauncher.launchHandler = [launcher = std::move(launcher), lockPath = std::move(lockPath),
                              mainQueue = std::move(mainQueue), clock = &clock, options](Completion completion) {
    auto watch = std::make_shared<LaunchWatch>();
    watch->launcher = launcher;
    watch->lockPath = lockPath;
    watch->mainQueue = mainQueue;
    watch->clock = clock;
    watch->options = options;
    watch->completion = std::move(completion);
    if (mainQueue->isCurrent())
      watch->start();
    else
      mainQueue->async([watch] { watch->start(); });
  };
  return relauncher;
}

void logRelaunchDiagnostic(HelperRelaunchWorkflowDiagnostic diagnostic) {
  const Logger& logger = StartupDiagnostics::logger();
  switch (diagnostic) {
    case HelperRelaunchWorkflowDiagnostic::quiesced:
      logger.notice("accessibility_relaunch old_instance_quiesced=true");
      break;
    case HelperRelaunchWorkflowDiagnostic::launchSucceeded:
      logger.notice("accessibility_relaunch launch_result=success terminating_old=true");
      break;
    case HelperRelaunchWorkflowDiagnostic::launchFailed:
      logger.error("accessibility_relaunch launch_result=failed terminating_old=false");
      break;
    case HelperRelaunchWorkflowDiagnostic::resumedAfterFailure:
      logger.notice("accessibility_relaunch resumed_old_instance=true");
      break;
  }
}

std::shared_ptr<HelperRelaunchWorkflow> HelperRelaunchWorkflow::make(Fields fields) {
  return std::shared_ptr<HelperRelaunchWorkflow>(new HelperRelaunchWorkflow(std::move(fields)));
}

void HelperRelaunchWorkflow::perform() {
  f_.quiesce([self = shared_from_this()] {
    self->report(HelperRelaunchWorkflowDiagnostic::quiesced);
    if (!self->f_.relauncher.launchHandler) {
      self->launched(HelperSelfRelaunchResult::failed);
      return;
    }
    self->f_.relauncher.launchHandler([self](HelperSelfRelaunchResult result) { self->launched(result); });
  });
}

void HelperRelaunchWorkflow::launched(HelperSelfRelaunchResult result) {
  if (result == HelperSelfRelaunchResult::failed) {
    report(HelperRelaunchWorkflowDiagnostic::launchFailed);
    if (f_.resumeAfterFailure) f_.resumeAfterFailure();
    report(HelperRelaunchWorkflowDiagnostic::resumedAfterFailure);
    if (f_.presentFailure) f_.presentFailure();
    return;
  }
  report(HelperRelaunchWorkflowDiagnostic::launchSucceeded);
  if (f_.terminateOldInstance) f_.terminateOldInstance();
}

}  // namespace lq
