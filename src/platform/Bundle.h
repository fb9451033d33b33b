#pragma once
// The helper's bundle: its identifier, its Info.plist values and its resources. The main
// bundle is generated from build settings; tests build their own.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lq {

using InfoValue = std::variant<std::string, bool, std::int64_t, double>;
using InfoDictionary = std::map<std::string, InfoValue, std::less<>>;

class Bundle {
 public:
  Bundle(std::optional<std::string> identifier, InfoDictionary info, std::filesystem::path resourceDirectory = {})
      : identifier_(std::move(identifier)), info_(std::move(info)), resources_(std::move(resourceDirectory)) {}

  // The running helper's bundle. Thread-safe; made once.
  static const Bundle& main();

  const std::optional<std::string>& bundleIdentifier() const { return identifier_; }
  const InfoDictionary& infoDictionary() const { return info_; }
  const InfoValue* infoValue(std::string_view key) const;
  // The value when it is a text; nothing when absent or of another kind.
  std::optional<std::string> infoString(std::string_view key) const;
  // "<resource directory>/<name>.<type>" when that file exists.
  std::optional<std::filesystem::path> resourcePath(std::string_view name, std::string_view type) const;

 private:
  std::optional<std::string> identifier_;
  InfoDictionary info_;
  std::filesystem::path resources_;
};

// Settings of the build that are not Info.plist values.
namespace build {
// The maker's reverse-domain prefix (names the input-ownership lock file).
std::string_view makerPrefix();
}  // namespace build

// Info.plist keys the helper reads.
namespace info_keys {
inline constexpr std::string_view displayName = "CFBundleDisplayName";
inline constexpr std::string_view bundleName = "CFBundleName";
inline constexpr std::string_view shortVersion = "CFBundleShortVersionString";
inline constexpr std::string_view version = "CFBundleVersion";
inline constexpr std::string_view updateFeedReady = "LumiquillUpdateFeedReady";
inline constexpr std::string_view chinaUpdateFeedReady = "LumiquillChinaUpdateFeedReady";
// Where the update framework expects its EdDSA public key (Base64 of 32 bytes).
inline constexpr std::string_view updatePublicKey = "LumiquillUpdatePublicEDKey";
}  // namespace info_keys

}  // namespace lq
