#pragma once
// System sleep from logind: PrepareForSleep(true) of org.freedesktop.login1.Manager runs
// `willSleep` on the main queue. While the helper is awake it holds a "delay" sleep inhibitor,
// so logind waits (up to its InhibitDelayMaxSec) until `willSleep` has run and released what the
// helper holds; the inhibitor is closed only after that, and taken again on PrepareForSleep
// (false). Nothing polls: the signal arrives through a match rule on the system bus.
//
// No system bus, no logind, or a refused inhibitor: one log line, and the helper runs on
// (without the notice, or without the delay).
//
// Threads: the bus work runs on the bus's thread; `willSleep` runs on the main queue. The
// observer holds itself weakly in everything it hands out.

#include <functional>
#include <memory>
#include <string>

#include "platform/SerialQueue.h"
#include "platform/SleepObserving.h"
#include "platform/dbus/SystemBus.h"

namespace lq::dbus {

// The names logind lists for the inhibitor.
struct LogindSleepObserverOptions {
  std::string who = "Lumiquill Helper";
  std::string why = "Releases held input before the system sleeps";
};

class LogindSleepObserver final : public SleepObserving {
 public:
  static constexpr const char* kService = "org.freedesktop.login1";
  static constexpr const char* kPath = "/org/freedesktop/login1";
  static constexpr const char* kInterface = "org.freedesktop.login1.Manager";

  using Options = LogindSleepObserverOptions;

  // Starts observing on `bus` (the shared system bus when null; when it cannot be reached, one
  // log line and an observer that never fires).
  static std::shared_ptr<LogindSleepObserver> start(std::shared_ptr<SerialQueue> mainQueue,
                                                    std::function<void()> willSleep,
                                                    std::shared_ptr<SystemBus> bus = nullptr, Options options = {});
  ~LogindSleepObserver() override;
  LogindSleepObserver(const LogindSleepObserver&) = delete;
  LogindSleepObserver& operator=(const LogindSleepObserver&) = delete;

  void stop() override;
  // Whether a sleep inhibitor is held now (as last seen on the bus thread). Any thread.
  bool holdsInhibitor() const;

  struct Core;

 private:
  explicit LogindSleepObserver(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

}  // namespace lq::dbus
