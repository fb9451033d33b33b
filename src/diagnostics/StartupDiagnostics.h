#pragma once
// The helper's shared loggers and its display name.

#include <string>

#include "platform/Bundle.h"
#include "platform/Logger.h"

namespace lq {

// Process-wide loggers, made once on first use from any thread, then immutable.
class StartupDiagnostics {
 public:
  StartupDiagnostics() = delete;

  // The main bundle's identifier, or "LumiquillHelper" when the bundle has none.
  static const std::string& subsystem();
  // Category "Startup": the application shell and the cable transport.
  static const Logger& logger();
  // Category "LauncherState": launcher presentation detection and the event sink.
  static const Logger& launcherLogger();
  // Category "InputMomentum": momentum diagnostics of the input engine.
  static const Logger& momentumLogger();

  // The subsystem a given bundle gives its loggers.
  static std::string subsystemFor(const Bundle& bundle);
};

class HelperProductIdentity {
 public:
  HelperProductIdentity() = delete;

  // The bundle's "CFBundleDisplayName" trimmed of white space when that is a non-empty text;
  // otherwise "Lumiquill Helper". Read afresh on every call.
  static std::string displayName(const Bundle& bundle = Bundle::main());
};

}  // namespace lq
