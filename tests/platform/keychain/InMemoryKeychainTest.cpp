#include <gtest/gtest.h>

#include "platform/keychain/InMemoryKeychain.h"

namespace lq {
namespace {

namespace status = keychain_status;

TEST(InMemoryKeychain, ScriptedStatusesAnswerInOrderWithoutActing) {
  InMemoryKeychain keychain;
  auto item = KeychainItemID::genericPassword("s", "a");
  keychain.scriptStatuses(KeychainOperation::add, {status::interactionNotAllowed, status::success});

  EXPECT_EQ(keychain.add(item, asBytes("x")), status::interactionNotAllowed);
  EXPECT_EQ(keychain.itemCount(), 0u);
  EXPECT_EQ(keychain.add(item, asBytes("y")), status::success);  // a scripted success acts
  EXPECT_EQ(keychain.contents(item), bytesOf("y"));
  EXPECT_EQ(keychain.add(item, asBytes("z")), status::duplicateItem);  // script used up

  keychain.scriptCopySucceedsWithoutData();
  auto copied = keychain.copyMatching(item);
  EXPECT_EQ(copied.status, status::success);
  EXPECT_FALSE(copied.data);
  EXPECT_EQ(keychain.copyMatching(item).data, bytesOf("y"));
}

TEST(InMemoryKeychain, StatusForEveryCallComesAfterTheScriptAndUntilCleared) {
  InMemoryKeychain keychain;
  auto item = KeychainItemID::privateKey(bytesOf("tag"));
  keychain.setContents(item, bytesOf("key"));
  keychain.setStatusForEveryCall(status::authFailed);
  keychain.scriptStatuses(KeychainOperation::copyMatching, {status::userCanceled});

  EXPECT_EQ(keychain.copyMatching(item).status, status::userCanceled);
  EXPECT_EQ(keychain.copyMatching(item).status, status::authFailed);
  EXPECT_EQ(keychain.remove(item), status::authFailed);
  keychain.setStatusForEveryCall(std::nullopt);
  EXPECT_EQ(keychain.copyMatching(item).data, bytesOf("key"));
}

TEST(InMemoryKeychain, RecordsEveryCallButNotDirectAccess) {
  InMemoryKeychain keychain;
  auto item = KeychainItemID::genericPassword("s", "a");
  keychain.setContents(item, bytesOf("x"));
  (void)keychain.contents(item);
  keychain.update(item, asBytes("y"));
  keychain.copyMatching(item);

  using Call = InMemoryKeychain::Call;
  EXPECT_EQ(keychain.calls(),
            (std::vector<Call>{{KeychainOperation::update, item}, {KeychainOperation::copyMatching, item}}));
  keychain.clearCalls();
  EXPECT_TRUE(keychain.calls().empty());
}

}  // namespace
}  // namespace lq
