#include "identity/testing/FakePeerTrustStore.h"

namespace lq::testing {

std::optional<TrustStoreError> FakePeerTrustStore::scripted(const std::string& operation) {
  std::lock_guard lock(mutex_);
  calls.push_back(operation);
  auto& queue = failures_[operation];
  if (queue.empty()) return std::nullopt;
  auto error = queue.front();
  queue.pop_front();
  return error;
}

}  // namespace lq::testing
