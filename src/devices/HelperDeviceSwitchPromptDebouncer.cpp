#include "devices/HelperDeviceSwitchPromptDebouncer.h"

#include <chrono>

#include "platform/MainQueue.h"

namespace lq {

std::shared_ptr<HelperDeviceSwitchPromptDebouncer> HelperDeviceSwitchPromptDebouncer::make(
    Schedule schedule, std::shared_ptr<SerialQueue> mainQueue) {
  if (!schedule) {
    if (!mainQueue) mainQueue = MainQueue::shared();
    schedule = [queue = std::weak_ptr<SerialQueue>(mainQueue)](double seconds, Work work) {
      auto delay = std::chrono::duration_cast<SerialQueue::Delay>(std::chrono::duration<double>(seconds));
      if (auto strong = queue.lock()) strong->asyncAfter(delay, std::move(work));
    };
  }
  return std::shared_ptr<HelperDeviceSwitchPromptDebouncer>(new HelperDeviceSwitchPromptDebouncer(std::move(schedule)));
}

void HelperDeviceSwitchPromptDebouncer::offerIfStillValid(std::function<bool()> validate, Work present) {
  const std::uint64_t generation = generation_.advance();
  std::weak_ptr<HelperDeviceSwitchPromptDebouncer> weak = weak_from_this();
  schedule_(delaySeconds, [weak, generation, validate = std::move(validate), present = std::move(present)] {
    auto self = weak.lock();
    if (!self || !self->generation_.matches(generation)) return;
    if ((!validate || validate()) && present) present();
  });
}

}  // namespace lq
