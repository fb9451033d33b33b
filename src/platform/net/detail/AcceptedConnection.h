#pragma once
// Wraps a socket a listener accepted. Implementation detail of lq_net.

#include <memory>

#include "platform/net/Connection.h"

namespace lq::net::detail {

// Takes ownership of `fd` (a connected TCP socket); TLS, when the parameters have it, runs in
// the server role once the connection is started.
std::shared_ptr<Connection> makeAcceptedConnection(int fd, Endpoint remote, Parameters parameters);

}  // namespace lq::net::detail
