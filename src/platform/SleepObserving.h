#pragma once
// Being told that the system is about to sleep. What stands behind it is the platform's
// (logind on Linux); the application shell only holds the observation and ends it when it
// quits.

namespace lq {

class SleepObserving {
 public:
  virtual ~SleepObserving() = default;
  // No further notices; anything held on the system's side (a sleep delay) is given back. Any
  // thread; idempotent.
  virtual void stop() = 0;
};

}  // namespace lq
