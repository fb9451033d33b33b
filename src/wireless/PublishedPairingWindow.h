#pragma once
// The pairing window as its owner on the main queue last published it, for the listeners:
// whether a window admits unknown Apps now. The pairing listeners ask on every connection, so
// the answer must cost neither a wait for the main queue nor a trust-store read.
//
// Threads: publish() on the owner's queue (the main queue), whenever its window changes;
// isOpen() and expiresAt() from any thread. `now` is called from any thread.

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/Date.h"

namespace lq {

class PublishedPairingWindow final {
 public:
  explicit PublishedPairingWindow(std::function<Date()> now) : now_(std::move(now)) {}
  PublishedPairingWindow(const PublishedPairingWindow&) = delete;
  PublishedPairingWindow& operator=(const PublishedPairingWindow&) = delete;

  // The open window's end, or none: no window, or wireless is off.
  void publish(std::optional<Date> expiresAt) {
    std::lock_guard lock(mutex_);
    expiresAt_ = expiresAt;
  }

  // A window is published and its end has not come yet. A window past its end is closed
  // here at once, before its owner gets round to closing it.
  bool isOpen() const {
    std::optional<Date> expiresAt = this->expiresAt();
    return expiresAt && *expiresAt > now_();
  }

  std::optional<Date> expiresAt() const {
    std::lock_guard lock(mutex_);
    return expiresAt_;
  }

 private:
  const std::function<Date()> now_;
  mutable std::mutex mutex_;
  std::optional<Date> expiresAt_;
};

}  // namespace lq
