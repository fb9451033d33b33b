// What every keychain promises, run against each implementation.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

#include "platform/keychain/FileKeychain.h"
#include "platform/keychain/InMemoryKeychain.h"
#include "support/TempDir.h"

namespace lq {
namespace {

namespace status = keychain_status;

struct Implementation {
  const char* name;
  std::function<std::shared_ptr<Keychain>(const std::filesystem::path&)> make;
  friend void PrintTo(const Implementation& implementation, std::ostream* out) { *out << implementation.name; }
};

class KeychainContract : public ::testing::TestWithParam<Implementation> {
 protected:
  testing::TempDir dir_;
  std::shared_ptr<Keychain> keychain_ = GetParam().make(dir_ / "keychain");
  const KeychainItemID password_ = KeychainItemID::genericPassword("service", "account");
};

TEST_P(KeychainContract, AddCopyUpdateRemove) {
  EXPECT_EQ(keychain_->copyMatching(password_).status, status::itemNotFound);
  EXPECT_EQ(keychain_->update(password_, asBytes("x")), status::itemNotFound);
  EXPECT_EQ(keychain_->remove(password_), status::itemNotFound);

  EXPECT_EQ(keychain_->add(password_, asBytes("first")), status::success);
  EXPECT_EQ(keychain_->copyMatching(password_).data, bytesOf("first"));
  EXPECT_EQ(keychain_->add(password_, asBytes("second")), status::duplicateItem);
  EXPECT_EQ(keychain_->copyMatching(password_).data, bytesOf("first"));

  EXPECT_EQ(keychain_->update(password_, asBytes("third")), status::success);
  auto copied = keychain_->copyMatching(password_);
  EXPECT_EQ(copied.status, status::success);
  EXPECT_EQ(copied.data, bytesOf("third"));

  EXPECT_EQ(keychain_->update(password_, {}), status::success);
  EXPECT_EQ(keychain_->copyMatching(password_).data, Bytes{});

  EXPECT_EQ(keychain_->remove(password_), status::success);
  EXPECT_EQ(keychain_->copyMatching(password_).status, status::itemNotFound);
}

TEST_P(KeychainContract, ItemsAreToldApartByClassAndEveryAttribute) {
  const std::vector<KeychainItemID> items = {
      KeychainItemID::genericPassword("service", "account"),
      KeychainItemID::genericPassword("service", "account2"),
      KeychainItemID::genericPassword("service2", "account"),
      // The attributes are length-prefixed: moving a character between them is another item.
      KeychainItemID::genericPassword("servicea", "ccount"),
      KeychainItemID::genericPassword("", ""),
      KeychainItemID::privateKey(bytesOf("service")),
      KeychainItemID::privateKey(bytesOf("serviceaccount")),
      KeychainItemID::privateKey({}),
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    ASSERT_EQ(keychain_->add(items[i], Bytes{static_cast<std::uint8_t>(i)}), status::success) << i;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(keychain_->copyMatching(items[i]).data, Bytes{static_cast<std::uint8_t>(i)}) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Implementations, KeychainContract,
    ::testing::Values(Implementation{"file",
                                     [](const std::filesystem::path& dir) -> std::shared_ptr<Keychain> {
                                       return std::make_shared<FileKeychain>(dir);
                                     }},
                      Implementation{"memory",
                                     [](const std::filesystem::path&) -> std::shared_ptr<Keychain> {
                                       return std::make_shared<InMemoryKeychain>();
                                     }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lq
