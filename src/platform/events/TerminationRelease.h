#pragma once
// Until the shell's quit path exists: SIGTERM, SIGINT and SIGHUP make the helper release every
// button and key it holds on the display before the process ends, so nothing stays pressed.

#include <functional>
#include <memory>

#include "platform/TerminationSignals.h"

namespace lq::events {

// Starts the process's termination-signal watcher. On a signal, on the watcher's thread:
// `beforeRelease` (when given; the shell passes the input engine's shutdown, which waits for an
// operation in flight and then releases what the engine holds), then every open
// X11EventSystem releases what it holds and posts nothing more, then the log is flushed; then
// the process ends as the signal would. Keep the result for the life of the process; nothing
// when a watcher already runs.
std::unique_ptr<TerminationSignalWatcher> releaseInputOnTerminationSignals(std::function<void()> beforeRelease = {});

}  // namespace lq::events
