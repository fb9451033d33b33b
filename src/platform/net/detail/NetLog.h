#pragma once
// The log of the network layer (category "Network"). Implementation detail of lq_net.

#include "platform/Logger.h"

namespace lq::net::detail {

const Logger& netLogger();

}  // namespace lq::net::detail
