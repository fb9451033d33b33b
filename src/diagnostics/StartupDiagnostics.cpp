#include "diagnostics/StartupDiagnostics.h"

#include "platform/Text.h"

namespace lq {

// The shared values are never destroyed: queue threads may still log while the process exits.

std::string StartupDiagnostics::subsystemFor(const Bundle& bundle) {
  return bundle.bundleIdentifier().value_or("LumiquillHelper");
}

const std::string& StartupDiagnostics::subsystem() {
  static const auto* value = new std::string(subsystemFor(Bundle::main()));
  return *value;
}

const Logger& StartupDiagnostics::logger() {
  static const auto* value = new Logger(subsystem(), "Startup");
  return *value;
}

const Logger& StartupDiagnostics::launcherLogger() {
  static const auto* value = new Logger(subsystem(), "LauncherState");
  return *value;
}

const Logger& StartupDiagnostics::momentumLogger() {
  static const auto* value = new Logger(subsystem(), "InputMomentum");
  return *value;
}

std::string HelperProductIdentity::displayName(const Bundle& bundle) {
  if (auto name = bundle.infoString(info_keys::displayName)) {
    auto trimmed = trimWhitespaceAndNewlines(*name);
    if (!trimmed.empty()) return trimmed;
  }
  return "Lumiquill Helper";
}

}  // namespace lq
