#include "app/StartupDiagnostics.h"

#include "platform/Text.h"

namespace lq {

std::string StartupDiagnostics::subsystemFor(const Bundle& bundle) {
  return bundle.bundleIdentifier().value_or("LumiquillHelper");
}

const std::string& StartupDiagnostics::subsystem() {
  static const std::string value = subsystemFor(Bundle::main());
  return value;
}

const Logger& StartupDiagnostics::logger() {
  static const Logger value(subsystem(), "Startup");
  return value;
}

const Logger& StartupDiagnostics::launcherLogger() {
  static const Logger value(subsystem(), "LauncherState");
  return value;
}

const Logger& StartupDiagnostics::momentumLogger() {
  static const Logger value(subsystem(), "InputMomentum");
  return value;
}

std::string HelperProductIdentity::displayName(const Bundle& bundle) {
  if (auto name = bundle.infoString(info_keys::displayName)) {
    auto trimmed = trimWhitespaceAndNewlines(*name);
    if (!trimmed.empty()) return trimmed;
  }
  return "Lumiquill Helper";
}

}  // namespace lq
