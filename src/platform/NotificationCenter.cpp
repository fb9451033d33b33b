#include "platform/NotificationCenter.h"

#include "platform/MainQueue.h"

namespace lq {

NotificationCenter& NotificationCenter::defaultCenter() {
  static auto* center = new NotificationCenter();  // lives until the process ends
  return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, const void* object,
                                                          std::shared_ptr<SerialQueue> queue, Handler handler) {
  if (!queue) queue = MainQueue::shared();
  std::lock_guard lock(mutex_);
  Token token = nextToken_++;
  observers_.push_back(
      Observer{token, std::move(name), object, std::move(queue), std::make_shared<Handler>(std::move(handler))});
  return token;
}

void NotificationCenter::removeObserver(Token token) {
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [token](const Observer& o) { return o.token == token; });
}

bool NotificationCenter::isRegistered(Token token) const {
  std::lock_guard lock(mutex_);
  for (const auto& o : observers_)
    if (o.token == token) return true;
  return false;
}

void NotificationCenter::post(std::string_view name, const void* object) {
  std::vector<Observer> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& o : observers_)
      if (o.name == name && (o.object == nullptr || o.object == object)) targets.push_back(o);
  }
  Notification note{std::string(name), object};
  for (auto& o : targets) {
    o.queue->async([this, alive = std::weak_ptr<bool>(alive_), token = o.token, handler = o.handler, note] {
      if (alive.expired() || !isRegistered(token)) return;
      (*handler)(note);
    });
  }
}

}  // namespace lq
