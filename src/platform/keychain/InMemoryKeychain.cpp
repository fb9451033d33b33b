#include "platform/keychain/InMemoryKeychain.h"

namespace lq {

void InMemoryKeychain::scriptStatuses(KeychainOperation operation, std::vector<KeychainStatus> statuses) {
  std::lock_guard lock(mutex_);
  for (KeychainStatus status : statuses) scripts_[operation].push_back(Reply{status, false});
}

void InMemoryKeychain::scriptCopySucceedsWithoutData() {
  std::lock_guard lock(mutex_);
  scripts_[KeychainOperation::copyMatching].push_back(Reply{keychain_status::success, true});
}

void InMemoryKeychain::setStatusForEveryCall(std::optional<KeychainStatus> status) {
  std::lock_guard lock(mutex_);
  everyCall_ = status;
}

void InMemoryKeychain::setStatusForEveryWrite(std::optional<KeychainStatus> status) {
  std::lock_guard lock(mutex_);
  everyWrite_ = status;
}

std::vector<InMemoryKeychain::Call> InMemoryKeychain::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void InMemoryKeychain::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::optional<Bytes> InMemoryKeychain::contents(const KeychainItemID& item) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(keychainItemDigest(item));
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void InMemoryKeychain::setContents(const KeychainItemID& item, Bytes data) {
  std::lock_guard lock(mutex_);
  items_[keychainItemDigest(item)] = std::move(data);
}

std::size_t InMemoryKeychain::itemCount() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

std::optional<InMemoryKeychain::Reply> InMemoryKeychain::recordCall(KeychainOperation operation,
                                                                    const KeychainItemID& item) {
  calls_.push_back(Call{operation, item});
  auto& script = scripts_[operation];
  if (!script.empty()) {
    Reply reply = script.front();
    script.pop_front();
    if (reply.status == keychain_status::success && !reply.withoutData) return std::nullopt;
    return reply;
  }
  if (everyCall_) return Reply{*everyCall_, false};
  const bool write = operation == KeychainOperation::add || operation == KeychainOperation::update;
  if (write && everyWrite_) return Reply{*everyWrite_, false};
  return std::nullopt;
}

KeychainCopyResult InMemoryKeychain::copyMatching(const KeychainItemID& item) {
  std::lock_guard lock(mutex_);
  if (auto reply = recordCall(KeychainOperation::copyMatching, item)) return {reply->status, std::nullopt};
  auto it = items_.find(keychainItemDigest(item));
  if (it == items_.end()) return {keychain_status::itemNotFound, std::nullopt};
  return {keychain_status::success, it->second};
}

KeychainStatus InMemoryKeychain::add(const KeychainItemID& item, ByteView data) {
  std::lock_guard lock(mutex_);
  if (auto reply = recordCall(KeychainOperation::add, item)) return reply->status;
  auto [it, inserted] = items_.try_emplace(keychainItemDigest(item), data.begin(), data.end());
  return inserted ? keychain_status::success : keychain_status::duplicateItem;
}

KeychainStatus InMemoryKeychain::update(const KeychainItemID& item, ByteView data) {
  std::lock_guard lock(mutex_);
  if (auto reply = recordCall(KeychainOperation::update, item)) return reply->status;
  auto it = items_.find(keychainItemDigest(item));
  if (it == items_.end()) return keychain_status::itemNotFound;
  it->second.assign(data.begin(), data.end());
  return keychain_status::success;
}

KeychainStatus InMemoryKeychain::remove(const KeychainItemID& item) {
  std::lock_guard lock(mutex_);
  if (auto reply = recordCall(KeychainOperation::remove, item)) return reply->status;
  return items_.erase(keychainItemDigest(item)) ? keychain_status::success : keychain_status::itemNotFound;
}

}  // namespace lq
