#include "platform/events/TerminationRelease.h"

#include "platform/Bundle.h"
#include "platform/Logger.h"
#include "platform/events/X11EventSystem.h"

namespace lq::events {

std::unique_ptr<TerminationSignalWatcher> releaseInputOnTerminationSignals(std::function<void()> beforeRelease) {
  return TerminationSignalWatcher::start([beforeRelease = std::move(beforeRelease)](int signal) {
    static const Logger& logger = *new Logger(Bundle::main().bundleIdentifier().value_or("LumiquillHelper"), "Startup");
    logger.notice("termination_signal_received signal=%d", {signal});
    if (beforeRelease) beforeRelease();
    X11EventSystem::releaseAllForTermination();
    logging::flush();
  });
}

}  // namespace lq::events
