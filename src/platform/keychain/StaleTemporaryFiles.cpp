#include "platform/keychain/StaleTemporaryFiles.h"

#include <algorithm>
#include <string>

#include "platform/AtomicFile.h"
#include "platform/Bundle.h"
#include "platform/Logger.h"
#include "platform/UserDefaults.h"
#include "platform/keychain/FileKeychain.h"

namespace lq {
namespace {

constexpr std::size_t kItemFileNameLength = 64;  // lowercase hex of a SHA-256

bool isItemFileName(std::string_view name) {
  return name.size() == kItemFileNameLength &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void removeIn(const std::filesystem::path& directory, std::string_view folder,
              const std::function<bool(std::string_view)>& isOurTarget) {
  std::size_t removed = removeStaleTemporaryFiles(directory, isOurTarget);
  if (removed == 0) return;
  static const Logger& logger = *new Logger(Bundle::main().bundleIdentifier().value_or("LumiquillHelper"), "Storage");
  logger.notice("stale_temporary_files_removed folder=%{public}s count=%llu",
                {folder, static_cast<unsigned long long>(removed)});
}

}  // namespace

void removeStaleTemporaryFilesAtLaunch(std::string_view bundleIdentifier) {
  const std::filesystem::path settings = UserDefaults::defaultFilePath(bundleIdentifier);
  const std::string settingsName = settings.filename().string();
  removeIn(settings.parent_path(), "settings", [&](std::string_view target) { return target == settingsName; });
  if (auto keychain = FileKeychain::defaultDirectory(bundleIdentifier)) removeIn(*keychain, "keychain", isItemFileName);
}

}  // namespace lq
