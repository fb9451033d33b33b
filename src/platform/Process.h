#pragma once
// Process-wide settings the platform layer needs before it talks to peers.

namespace lq {

// Makes a write to a closed socket or pipe fail with EPIPE instead of ending the process with
// SIGPIPE. Xlib writes to the display connection with plain write(), so without this a display
// server that goes away would take the helper down; our own sockets handle EPIPE as an error.
// Idempotent; leaves a handler someone else installed in place. Any thread.
void ignoreBrokenPipeSignals();

}  // namespace lq
