#pragma once
// The process's single input-owner token: the input session of exactly one connection holds it
// while it drives input. Transports claim it with a fresh random UUID before they start an
// input session and release it with the same UUID when the session ends; a session that cannot
// claim it does not start. There is no time-out and no forced release.
//
// Thread-safe: claim and release come from transport queues and serialise on one short lock
// that is never held while anything else runs.

#include <memory>
#include <mutex>
#include <optional>

#include "platform/Uuid.h"

namespace lq {

class HelperCurrentInputOwner final {
 public:
  HelperCurrentInputOwner() = default;
  HelperCurrentInputOwner(const HelperCurrentInputOwner&) = delete;
  HelperCurrentInputOwner& operator=(const HelperCurrentInputOwner&) = delete;

  // The process's instance, made on first use with no token held. setShared() replaces it
  // (tests) and returns the previous one; null makes the next shared() start a fresh one.
  static std::shared_ptr<HelperCurrentInputOwner> shared();
  static std::shared_ptr<HelperCurrentInputOwner> setShared(std::shared_ptr<HelperCurrentInputOwner> owner);

  // Takes the token when nobody holds it; false, changing nothing, when any token is held
  // (also `token` itself).
  [[nodiscard]] bool claim(const Uuid& token);
  // Gives the token up when `token` holds it; otherwise nothing changes.
  void release(const Uuid& token);

  std::optional<Uuid> token() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Uuid> token_;
};

}  // namespace lq
