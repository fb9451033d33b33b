#include "platform/keychain/FileKeychain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/AtomicFile.h"

namespace lq {
namespace {

constexpr unsigned kDirectoryMode = 0700;
constexpr unsigned kItemMode = 0600;

// A failure of the file system as a Keychain status (item-not-found is decided by the caller).
KeychainStatus statusForErrno(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT: return keychain_status::diskFull;
    default: return keychain_status::io;
  }
}

}  // namespace

FileKeychain::FileKeychain(std::filesystem::path directory, Options options)
    : directory_(std::move(directory)), options_(std::move(options)) {}

std::optional<std::filesystem::path> FileKeychain::defaultDirectory(std::string_view bundleIdentifier) {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return base / std::string(bundleIdentifier) / "keychain";
}

KeychainCopyResult FileKeychain::copyMatching(const KeychainItemID& item) {
  if (directory_.empty()) return {keychain_status::notAvailable, std::nullopt};
  int error = 0;
  auto data = readWholeFile(directory_ / keychainItemDigest(item), &error);
  if (!data) {
    return {error == ENOENT || error == ENOTDIR ? keychain_status::itemNotFound : statusForErrno(error), std::nullopt};
  }
  return {keychain_status::success, std::move(data)};
}

KeychainStatus FileKeychain::add(const KeychainItemID& item, ByteView data) { return write(item, data, true); }

KeychainStatus FileKeychain::update(const KeychainItemID& item, ByteView data) {
  if (directory_.empty()) return keychain_status::notAvailable;
  struct stat st {};
  if (::lstat((directory_ / keychainItemDigest(item)).c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? keychain_status::itemNotFound : statusForErrno(errno);
  }
  if (!S_ISREG(st.st_mode)) return keychain_status::io;
  return write(item, data, false);
}

KeychainStatus FileKeychain::remove(const KeychainItemID& item) {
  if (directory_.empty()) return keychain_status::notAvailable;
  if (::unlink((directory_ / keychainItemDigest(item)).c_str()) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? keychain_status::itemNotFound : statusForErrno(errno);
  }
  return keychain_status::success;
}

KeychainStatus FileKeychain::write(const KeychainItemID& item, ByteView data, bool exclusive) {
  if (directory_.empty()) return keychain_status::notAvailable;
  if (int error = ensurePrivateDirectory(directory_, kDirectoryMode); error != 0) return statusForErrno(error);
  AtomicWriteOptions writeOptions;
  writeOptions.mode = kItemMode;
  writeOptions.exclusive = exclusive;
  writeOptions.midWriteHookForTesting = options_.midWriteHookForTesting;
  int error = atomicWriteFile(directory_ / keychainItemDigest(item), data, writeOptions);
  if (error == 0) return keychain_status::success;
  if (exclusive && error == EEXIST) return keychain_status::duplicateItem;
  return statusForErrno(error);
}

}  // namespace lq
