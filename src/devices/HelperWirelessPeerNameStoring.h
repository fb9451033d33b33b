#pragma once
// The two stored names of each App: the name it announced about itself and the user's local
// note. Main queue only.

#include <memory>
#include <optional>
#include <string>

#include "platform/Bytes.h"
#include "platform/UserDefaults.h"

namespace lq {

class HelperWirelessPeerNameStoring {
 public:
  virtual ~HelperWirelessPeerNameStoring() = default;
  virtual std::optional<std::string> displayName(ByteView peerID) const = 0;
  virtual std::optional<std::string> localAlias(ByteView peerID) const = 0;
  // The store does not validate: writers pass names that went through the display-name rule.
  virtual void saveDisplayName(const std::string& displayName, ByteView peerID) = 0;
  virtual void saveLocalAlias(const std::string& localAlias, ByteView peerID) = 0;
  virtual void removeLocalAlias(ByteView peerID) = 0;
  // Both names go: the announced name, then the note.
  virtual void removeDisplayName(ByteView peerID) = 0;
};

// Plain strings under the prefix followed by the identifier in lowercase hexadecimal.
class UserDefaultsHelperWirelessPeerNameStore final : public HelperWirelessPeerNameStoring {
 public:
  static constexpr std::string_view defaultKeyPrefix = "wirelessPeerDisplayName.";
  static constexpr std::string_view defaultAliasKeyPrefix = "wirelessPeerAlias.";

  UserDefaultsHelperWirelessPeerNameStore(std::shared_ptr<UserDefaults> defaults, std::string keyPrefix,
                                          std::string aliasKeyPrefix);

  std::optional<std::string> displayName(ByteView peerID) const override;
  std::optional<std::string> localAlias(ByteView peerID) const override;
  void saveDisplayName(const std::string& displayName, ByteView peerID) override;
  void saveLocalAlias(const std::string& localAlias, ByteView peerID) override;
  void removeLocalAlias(ByteView peerID) override;
  void removeDisplayName(ByteView peerID) override;

  std::string displayNameKey(ByteView peerID) const;
  std::string aliasKey(ByteView peerID) const;

 private:
  const std::shared_ptr<UserDefaults> defaults_;
  const std::string keyPrefix_;
  const std::string aliasKeyPrefix_;
};

}  // namespace lq
