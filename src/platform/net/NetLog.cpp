#include "platform/net/detail/NetLog.h"

#include "platform/Bundle.h"

namespace lq::net::detail {

const Logger& netLogger() {
  static const Logger& logger = *new Logger(Bundle::main().bundleIdentifier().value_or("LumiquillHelper"), "Network");
  return logger;
}

}  // namespace lq::net::detail
