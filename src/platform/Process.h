#pragma once
// Process-wide settings the platform layer needs before it talks to peers.

#include <cstdint>

namespace lq {

// Makes a write to a closed socket or pipe fail with EPIPE instead of ending the process with
// SIGPIPE. Xlib writes to the display connection with plain write(), so without this a display
// server that goes away would take the helper down; our own sockets handle EPIPE as an error.
// Idempotent; leaves a handler someone else installed in place. Any thread.
void ignoreBrokenPipeSignals();

// Raises the soft limit on open descriptors (RLIMIT_NOFILE) to the hard limit. The usual soft
// limit of 1,024 is a compatibility default for programs that use select(); the helper never
// does, and every connection, keychain read and log write needs a descriptor. Answers the soft
// limit in force afterwards (0 when it cannot be read). Idempotent; any thread; call at launch.
std::uint64_t raiseOpenFileLimit();

// Settles the environment variables system libraries read for the whole process: Avahi's
// DNS-SD compatibility layer otherwise prints a warning to standard error at its first use.
// Leaves a value the user set. Call first thing in main, before any thread starts (setenv is not
// safe while another thread reads the environment).
void prepareProcessEnvironment();

// Gives heap memory that is free inside the allocator back to the system (malloc_trim), so a
// burst of short-lived allocations does not stay resident. Costs up to a few milliseconds with
// a large heap: call it after a burst has drained, not per operation. Any thread.
void releaseFreeHeapMemory();

}  // namespace lq
