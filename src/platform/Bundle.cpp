#include "platform/Bundle.h"

#include <unistd.h>

#include <system_error>

#include "BuildSettings.h"

namespace lq {
namespace {

std::filesystem::path executableDirectory() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

}  // namespace

const Bundle& Bundle::main() {
  // Never destroyed: threads may still read it while the process exits.
  static const auto* bundle = new Bundle(LQ_BUNDLE_IDENTIFIER,
                                         InfoDictionary{
                                             {std::string(info_keys::displayName), std::string(LQ_DISPLAY_NAME)},
                                             {std::string(info_keys::bundleName), std::string(LQ_BUNDLE_NAME)},
                                             {std::string(info_keys::shortVersion), std::string(LQ_SHORT_VERSION)},
                                             {std::string(info_keys::version), std::string(LQ_BUILD_NUMBER)},
                                             // Linux builds have no signed update feed.
                                             {std::string(info_keys::updateFeedReady), false},
                                             {std::string(info_keys::chinaUpdateFeedReady), false},
                                         },
                                         executableDirectory() / "Resources");
  return *bundle;
}

const InfoValue* Bundle::infoValue(std::string_view key) const {
  auto it = info_.find(key);
  return it == info_.end() ? nullptr : &it->second;
}

std::optional<std::string> Bundle::infoString(std::string_view key) const {
  const auto* v = infoValue(key);
  if (!v) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(v)) return *s;
  return std::nullopt;
}

std::optional<std::filesystem::path> Bundle::resourcePath(std::string_view name, std::string_view type) const {
  if (resources_.empty()) return std::nullopt;
  auto path = resources_ / (std::string(name) + "." + std::string(type));
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

namespace build {
std::string_view makerPrefix() { return LQ_MAKER_PREFIX; }
}  // namespace build

}  // namespace lq
