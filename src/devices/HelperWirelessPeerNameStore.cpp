#include "devices/HelperWirelessPeerNameStoring.h"

namespace lq {

UserDefaultsHelperWirelessPeerNameStore::UserDefaultsHelperWirelessPeerNameStore(std::shared_ptr<UserDefaults> defaults,
                                                                                 std::string keyPrefix,
                                                                                 std::string aliasKeyPrefix)
    : defaults_(std::move(defaults)), keyPrefix_(std::move(keyPrefix)), aliasKeyPrefix_(std::move(aliasKeyPrefix)) {}

std::string UserDefaultsHelperWirelessPeerNameStore::displayNameKey(ByteView peerID) const {
  return keyPrefix_ + toHex(peerID);
}
std::string UserDefaultsHelperWirelessPeerNameStore::aliasKey(ByteView peerID) const {
  return aliasKeyPrefix_ + toHex(peerID);
}

std::optional<std::string> UserDefaultsHelperWirelessPeerNameStore::displayName(ByteView peerID) const {
  return defaults_->string(displayNameKey(peerID));
}
std::optional<std::string> UserDefaultsHelperWirelessPeerNameStore::localAlias(ByteView peerID) const {
  return defaults_->string(aliasKey(peerID));
}
void UserDefaultsHelperWirelessPeerNameStore::saveDisplayName(const std::string& displayName, ByteView peerID) {
  defaults_->setString(displayNameKey(peerID), displayName);
}
void UserDefaultsHelperWirelessPeerNameStore::saveLocalAlias(const std::string& localAlias, ByteView peerID) {
  defaults_->setString(aliasKey(peerID), localAlias);
}
void UserDefaultsHelperWirelessPeerNameStore::removeLocalAlias(ByteView peerID) { defaults_->remove(aliasKey(peerID)); }
void UserDefaultsHelperWirelessPeerNameStore::removeDisplayName(ByteView peerID) {
  defaults_->remove(displayNameKey(peerID));
  defaults_->remove(aliasKey(peerID));
}

}  // namespace lq
