#include "input/HelperCurrentInputOwner.h"

namespace lq {

namespace {

std::mutex gSharedMutex;
// Never destroyed (transport queues may still release it while the process exits).
std::shared_ptr<HelperCurrentInputOwner>& gShared = *new std::shared_ptr<HelperCurrentInputOwner>;

}  // namespace

std::shared_ptr<HelperCurrentInputOwner> HelperCurrentInputOwner::shared() {
  std::lock_guard lock(gSharedMutex);
  if (!gShared) gShared = std::make_shared<HelperCurrentInputOwner>();
  return gShared;
}

std::shared_ptr<HelperCurrentInputOwner> HelperCurrentInputOwner::setShared(
    std::shared_ptr<HelperCurrentInputOwner> owner) {
  std::lock_guard lock(gSharedMutex);
  std::swap(gShared, owner);
  return owner;
}

bool HelperCurrentInputOwner::claim(const Uuid& token) {
  std::lock_guard lock(mutex_);
  if (token_) return false;
  token_ = token;
  return true;
}

void HelperCurrentInputOwner::release(const Uuid& token) {
  std::lock_guard lock(mutex_);
  if (token_ == token) token_.reset();
}

std::optional<Uuid> HelperCurrentInputOwner::token() const {
  std::lock_guard lock(mutex_);
  return token_;
}

}  // namespace lq
