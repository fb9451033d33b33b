#pragma once
// The App's end of an L2CAP channel as a connection: TLS 1.3 as a client (or plain bytes)
// over a SOCK_SEQPACKET socket, the way the App runs its TLS connection over a channel. SDU
// boundaries mean nothing: the App reads a byte stream, and writes SDUs of at most the
// helper's receive MTU.
//
// It keeps the Connection contract (states, one completion per receive and send, cancel), with
// no path: a channel is not a network route. cancel() closes the channel as an App closing it
// does, without a TLS close_notify.

#include <cstddef>
#include <memory>

#include "platform/net/Connection.h"

namespace lq::bluetooth::testing {

// Takes `fd` (the App's end of a connected SOCK_SEQPACKET socket). `parameters.tls` makes it a
// TLS client; `sduSize` is the largest SDU the helper takes (its receive MTU).
std::shared_ptr<net::Connection> makeChannelConnection(int fd, net::Parameters parameters, std::size_t sduSize = 16384);

}  // namespace lq::bluetooth::testing
