#include <gtest/gtest.h>

#include "WirelessTlsFixture.h"
#include "wireless/ManagedWirelessTLSIdentityProvider.h"

namespace lq {
namespace {

class ManagedWirelessTLSIdentityProviderTest : public ::testing::Test, protected testing::WirelessTlsFixture {};

TEST_F(ManagedWirelessTLSIdentityProviderTest, LoadsThroughTheManagerOnEveryCall) {
  ManagedWirelessTLSIdentityProvider provider(identityManager());
  auto first = provider.loadIdentity();
  ASSERT_TRUE(first);
  std::size_t callsAfterFirst = keychain_->calls().size();
  auto second = provider.loadIdentity();
  ASSERT_TRUE(second);
  EXPECT_EQ(first->certificateDER(), second->certificateDER());
  EXPECT_GT(keychain_->calls().size(), callsAfterFirst) << "nothing is cached";
}

TEST_F(ManagedWirelessTLSIdentityProviderTest, PassesTheManagersErrorOnUnchanged) {
  keychain_->setStatusForEveryCall(keychain_status::interactionNotAllowed);
  ManagedWirelessTLSIdentityProvider provider(identityManager());
  auto result = provider.loadIdentity();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), IdentityError{TrustStoreError::locked()});
}

}  // namespace
}  // namespace lq
