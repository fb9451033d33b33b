#pragma once
// Holds a device-switch offer back for 4.0 seconds and lets only the newest one through: every
// offer advances the generation, and a delayed offer whose generation has moved on is dropped.
// The one that survives is shown only when it is still valid by then.
//
// Main thread only (the schedule's work runs there too).

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Generation.h"
#include "platform/SerialQueue.h"

namespace lq {

class HelperDeviceSwitchPromptDebouncer : public std::enable_shared_from_this<HelperDeviceSwitchPromptDebouncer> {
 public:
  using Work = std::function<void()>;
  // Runs `work` once, `seconds` from now, on the main queue.
  using Schedule = std::function<void(double seconds, Work work)>;

  static constexpr double delaySeconds = 4.0;

  // Without a schedule, delayed work on `mainQueue` (MainQueue::shared() when null).
  static std::shared_ptr<HelperDeviceSwitchPromptDebouncer> make(Schedule schedule = nullptr,
                                                                 std::shared_ptr<SerialQueue> mainQueue = nullptr);
  HelperDeviceSwitchPromptDebouncer(const HelperDeviceSwitchPromptDebouncer&) = delete;
  HelperDeviceSwitchPromptDebouncer& operator=(const HelperDeviceSwitchPromptDebouncer&) = delete;

  // Supersedes every earlier offer; after the delay, unless superseded meanwhile or the
  // debouncer is gone, calls `present` when `validate` answers true.
  void offerIfStillValid(std::function<bool()> validate, Work present);

  // Starts at 0; every offer adds one, wrapping from the largest value to 0.
  std::uint64_t generation() const { return generation_.value(); }
  // Tests start the counter elsewhere to cross its wrap.
  void setGenerationForTesting(std::uint64_t generation) { generation_ = WrappingCounter(generation); }

 private:
  explicit HelperDeviceSwitchPromptDebouncer(Schedule schedule) : schedule_(std::move(schedule)) {}

  Schedule schedule_;
  WrappingCounter generation_;
};

}  // namespace lq
