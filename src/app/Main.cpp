// The helper's process entry: fixes the process language, makes the Qt application and its main
// queue, installs the one application delegate and runs the event loop; the delegate composes
// everything once launching has finished.
//
// Before Qt: without a reachable X display (and no other Qt platform chosen) the helper says so
// in one line and exits with status 1, instead of Qt aborting. A display that goes away later
// is logged in one line and stops the helper in order, then the process ends with status 1. Termination signals only write
// into a pipe; the quit path then runs on the main thread like Quit from the menu.

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "app/AppDelegate.h"
#include "app/HelperComposition.h"
#include "app/StatusItemAppearance.h"
#include "diagnostics/StartupDiagnostics.h"
#include "localization/HelperLocalization.h"
#include "platform/Bundle.h"
#include "platform/Logger.h"
#include "platform/MainQueue.h"
#include "platform/Process.h"
#include "platform/TerminationSignals.h"
#include "platform/UserDefaults.h"
#include "platform/events/X11EventSystem.h"
#include "platform/keychain/StaleTemporaryFiles.h"
#include "platform/qt/QtApplication.h"
#include "platform/qt/QtImages.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/qt/QtUserInterface.h"

namespace lq {
namespace {

std::string stateDirectory(const std::string& bundleIdentifier) {
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/')
    return std::string(xdg) + "/" + bundleIdentifier;
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::string(home) + "/.local/state/" + bundleIdentifier;
  return {};
}

// Qt draws on X11 unless another platform is chosen ("-platform name" or QT_QPA_PLATFORM).
bool choosesAnotherQtPlatform(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "-platform" || argument == "--platform") return true;
  }
  const char* chosen = std::getenv("QT_QPA_PLATFORM");
  return chosen && *chosen && !std::string_view(chosen).starts_with("xcb");
}

// Once the helper has stopped: nothing more reaches the display, the log is on disk, and the
// process ends without running destructors that queue threads could still need.
[[noreturn]] void endProcess(ProcessEnding ending) {
  events::X11EventSystem::releaseAllForTermination();
  logging::flush();
  if (ending.signal) {
    ::signal(ending.signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, ending.signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(ending.signal);
    ::_exit(128 + ending.signal);
  }
  ::_exit(ending.status);
}

}  // namespace

// The process entry and the one application delegate.
struct LumiquillHelperMain {
  // Made once, on first use (after the Qt application and its main queue).
  static const std::shared_ptr<AppDelegate>& appDelegate() {
    static const std::shared_ptr<AppDelegate> delegate = [] {
      AppDelegateEnvironment env = makeProductionEnvironment();
      const Bundle& bundle = Bundle::main();
      env.alerts = qt::makeAlertPresenter();
      env.windows = qt::makeWindowPresenter();
      env.savePanel = qt::makeSavePanel();
      env.clipboard = qt::makeClipboard();
      env.urlOpener = qt::makeUrlOpener();
      env.applyToolkitLanguage = [](const std::string& language) {
        // Without Qt's translation files (a missing package) the toolkit's own words stay English.
        const bool translated = qt::QtApplication::setLanguage(language);
        StartupDiagnostics::logger().info("toolkit_language language=%{public}s translated=%{bool,public}d",
                                          {language, translated || language == "en"});
      };
      env.makeStatusItem = [] { return qt::makeStatusItem(); };
      env.makePairingWindowView = [] { return qt::makePairingWindowView(); };
      env.imageLoader = StatusItemAppearance::bundleImageLoader(bundle, qt::canLoadImage);
      env.symbolLoader = StatusItemAppearance::themeSymbolLoader(qt::themeHasIcon);
      env.endProcess = endProcess;
      return AppDelegate::make(std::move(env));
    }();
    return delegate;
  }

  static int main(int argc, char** argv) {
    prepareProcessEnvironment();
    ignoreBrokenPipeSignals();
    raiseOpenFileLimit();
    const auto& bundle = Bundle::main();
    const std::string bundleId = StartupDiagnostics::subsystem();

    std::vector<std::shared_ptr<LogSink>> sinks{std::make_shared<StderrLogSink>()};
    if (auto dir = stateDirectory(bundleId); !dir.empty())
      if (auto file = FileLogSink::open(dir + "/helper.log")) sinks.push_back(file);
    logging::setSinks(std::move(sinks));

    if (!choosesAnotherQtPlatform(argc, argv) && !events::X11EventSystem::isDisplayReachable()) {
      const char* display = std::getenv("DISPLAY");
      StartupDiagnostics::logger().fault("helper_display_unavailable display=%{public}s action=exit hint=%{public}s",
                                         {display && *display ? display : "(unset)",
                                          "start the helper in an X11 session (scripts/run starts a "
                                          "private display when none is reachable)"});
      logging::flush();
      return 1;
    }

    removeStaleTemporaryFilesAtLaunch(bundleId);
    UserDefaults::setStandard(UserDefaults::openFile(UserDefaults::defaultFilePath(bundleId)));
    // Before any other component exists: an explicit language choice holds for the whole process.
    HelperProcessLocalization::prepareAtLaunch(*UserDefaults::standard());

    StartupDiagnostics::logger().notice(
        "helper_process_started product=%{public}s bundle=%{public}s version=%{public}s build=%{public}s "
        "pid=%{public}d",
        {HelperProductIdentity::displayName(), bundleId, bundle.infoString(info_keys::shortVersion).value_or("?"),
         bundle.infoString(info_keys::version).value_or("?"), static_cast<int>(::getpid())});

    // The main queue runs on the Qt loop from here on, before anything captures it.
    auto& application =
        qt::QtApplication::start(argc, argv, {"lumiquill-helper", HelperProductIdentity::displayName(), bundleId});
    MainQueue::install(qt::QtMainQueue::make());

    const auto& delegate = appDelegate();
    StartupDiagnostics::logger().notice("delegate_installed matches=%{bool,public}d",
                                        {delegate && delegate.get() == appDelegate().get()});

    // A termination signal takes the quit path on the main thread; a second one ends the
    // process at once.
    auto signals = TerminationSignalWatcher::forward([queue = MainQueue::shared()](int signal) {
      queue->async([signal] {
        StartupDiagnostics::logger().notice("termination_signal_received signal=%{public}d", {signal});
        appDelegate()->terminate(TerminationCause::signal, ProcessEnding{0, signal});
      });
    });
    // The event loop ending by itself (a session ending) stops the helper in order too.
    application.setOnAboutToQuit([] { appDelegate()->terminate(TerminationCause::application); });
    // The display server going away (the X session ended or crashed) stops the helper in order
    // too, and the process ends with status 1 as it would without a display.
    application.setOnDisplayLost([](const std::string& reason) {
      const char* display = std::getenv("DISPLAY");
      StartupDiagnostics::logger().fault("helper_display_lost display=%{public}s reason=%{public}s action=stop",
                                         {display && *display ? display : "(unset)", reason});
      appDelegate()->terminate(TerminationCause::displayLost, ProcessEnding{1, 0});
      // Only when a stop was under way already: it ends here.
      endProcess(ProcessEnding{1, 0});
    });

    // Launching has finished once the event loop runs.
    MainQueue::shared()->async([] { appDelegate()->applicationDidFinishLaunching(); });
    application.run();
    return 0;
  }
};

}  // namespace lq

int main(int argc, char** argv) { return lq::LumiquillHelperMain::main(argc, argv); }
