#pragma once
// Test double: a keychain in memory whose answers can be scripted per operation, and which
// records every call.

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/keychain/Keychain.h"

namespace lq {

enum class KeychainOperation { copyMatching, add, update, remove };

class InMemoryKeychain final : public Keychain {
 public:
  struct Call {
    KeychainOperation operation;
    KeychainItemID item;
    bool operator==(const Call&) const = default;
  };

  // The next calls of `operation` answer these statuses in order, one each, without acting;
  // a `success` in the script lets that call act normally.
  void scriptStatuses(KeychainOperation operation, std::vector<KeychainStatus> statuses);
  // The next copyMatching answers success without data.
  void scriptCopySucceedsWithoutData();
  // Every call answers `status` without acting until this is called with nothing (the
  // Keychain refusing all access, for instance). Scripted statuses come first.
  void setStatusForEveryCall(std::optional<KeychainStatus> status);
  // The same for every add and update only: reads go on working (a full disk, for instance).
  void setStatusForEveryWrite(std::optional<KeychainStatus> status);

  std::vector<Call> calls() const;
  void clearCalls();

  // Direct access for tests: neither recorded nor scripted.
  std::optional<Bytes> contents(const KeychainItemID& item) const;
  void setContents(const KeychainItemID& item, Bytes data);
  std::size_t itemCount() const;

  KeychainCopyResult copyMatching(const KeychainItemID& item) override;
  KeychainStatus add(const KeychainItemID& item, ByteView data) override;
  KeychainStatus update(const KeychainItemID& item, ByteView data) override;
  KeychainStatus remove(const KeychainItemID& item) override;

 private:
  struct Reply {
    KeychainStatus status = keychain_status::success;
    bool withoutData = false;
  };
  // With mutex_ held: records the call and takes its scripted reply, if any.
  std::optional<Reply> recordCall(KeychainOperation operation, const KeychainItemID& item);

  mutable std::mutex mutex_;
  std::map<KeychainOperation, std::deque<Reply>> scripts_;
  std::optional<KeychainStatus> everyCall_;
  std::optional<KeychainStatus> everyWrite_;
  std::vector<Call> calls_;
  std::map<std::string, Bytes> items_;
};

}  // namespace lq
