// The helper's process entry.

#include <cstdlib>

#include "diagnostics/StartupDiagnostics.h"
#include "localization/HelperLocalization.h"
#include "platform/Bundle.h"
#include "platform/Logger.h"
#include "platform/Process.h"
#include "platform/UserDefaults.h"
#include "platform/events/TerminationRelease.h"
#include "platform/keychain/StaleTemporaryFiles.h"

namespace {

std::string stateDirectory(const std::string& bundleIdentifier) {
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/')
    return std::string(xdg) + "/" + bundleIdentifier;
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::string(home) + "/.local/state/" + bundleIdentifier;
  return {};
}

}  // namespace

int main() {
  using namespace lq;
  ignoreBrokenPipeSignals();
  raiseOpenFileLimit();
  const auto& bundle = Bundle::main();
  const std::string bundleId = StartupDiagnostics::subsystem();

  std::vector<std::shared_ptr<LogSink>> sinks{std::make_shared<StderrLogSink>()};
  if (auto dir = stateDirectory(bundleId); !dir.empty())
    if (auto file = FileLogSink::open(dir + "/helper.log")) sinks.push_back(file);
  logging::setSinks(std::move(sinks));
  // Until the shell's quit path exists: a termination signal releases held input first.
  auto terminationRelease = events::releaseInputOnTerminationSignals();

  removeStaleTemporaryFilesAtLaunch(bundleId);
  UserDefaults::setStandard(UserDefaults::openFile(UserDefaults::defaultFilePath(bundleId)));
  // Before any other component exists: an explicit language choice holds for the whole process.
  HelperProcessLocalization::prepareAtLaunch(*UserDefaults::standard());

  StartupDiagnostics::logger().notice(
      "helper_process_started product=%{public}s bundle=%{public}s version=%{public}s build=%{public}s",
      {HelperProductIdentity::displayName(), bundleId, bundle.infoString(info_keys::shortVersion).value_or("?"),
       bundle.infoString(info_keys::version).value_or("?")});
  return 0;
}
