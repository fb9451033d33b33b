#pragma once
// Named notifications with a sender object, delivered asynchronously on the queue each
// observer chose. Thread-safe. An observer removed before delivery is not called.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SerialQueue.h"

namespace lq {

struct Notification {
  std::string name;
  const void* object = nullptr;  // identity of the sender; compared, never dereferenced
};

class NotificationCenter {
 public:
  using Token = std::uint64_t;
  using Handler = std::function<void(const Notification&)>;

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // The process's default centre.
  static NotificationCenter& defaultCenter();

  // Observes `name` posted by `object` (any sender when null), delivering on `queue`
  // (the main queue when null).
  Token addObserver(std::string name, const void* object, std::shared_ptr<SerialQueue> queue, Handler handler);
  void removeObserver(Token token);
  void post(std::string_view name, const void* object);

 private:
  struct Observer {
    Token token;
    std::string name;
    const void* object;
    std::shared_ptr<SerialQueue> queue;
    std::shared_ptr<Handler> handler;
  };
  bool isRegistered(Token token) const;

  mutable std::mutex mutex_;
  Token nextToken_ = 1;
  std::vector<Observer> observers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lq
