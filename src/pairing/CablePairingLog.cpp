#include "pairing/CablePairingLog.h"

namespace lq {

std::string CablePairingLog::subsystemFor(const Bundle& bundle) {
  return bundle.bundleIdentifier().value_or("Lumiquill");
}

// Never destroyed: queue threads may still log while the process exits.
const Logger& CablePairingLog::logger() {
  static const auto* value = new Logger(subsystemFor(Bundle::main()), std::string(category));
  return *value;
}

}  // namespace lq
