#pragma once
// The event loop behind a real queue. Sockets and timers of objects confined to the queue are
// created on it, so their completion handlers run on the queue's thread.
// Include only from implementation files: it pulls in Asio.

#include <asio/io_context.hpp>

#include "platform/SerialQueue.h"

namespace lq {

// The io_context of a queue made by makeSerialQueue, or of the plain main queue; nullptr for
// any other kind of queue (the virtual ones of tests).
asio::io_context* ioContextOf(SerialQueue& queue);

}  // namespace lq
