#include "input/HelperInputOwnershipLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/Bundle.h"
#include "platform/Text.h"

namespace lq {

namespace {

constexpr std::size_t kReadLimit = 256;

// Reads the owner text back: the bytes at the start of the file (at most 256), when there is
// at least one and they are valid UTF-8.
std::optional<std::string> readIdentity(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
  std::array<char, kReadLimit> buffer{};
  ssize_t got;
  do {
    got = ::read(fd, buffer.data(), buffer.size());
  } while (got < 0 && errno == EINTR);
  if (got < 1) return std::nullopt;
  std::string text(buffer.data(), static_cast<std::size_t>(got));
  if (!isValidUtf8(text)) return std::nullopt;
  return text;
}

int openRetrying(const std::function<int()>& open) {
  int fd;
  do {
    fd = open();
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens `place`'s folder as this user's private directory, or gives -1. The folder is never
// reached through a symbolic link in its last component.
int openPlace(const HelperInputOwnershipLock::Place& place) {
  auto open = [&] {
    return ::open(place.directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  };
  int fd = openRetrying(open);
  if (fd < 0 && errno == ENOENT && place.ownFolder) {
    // Two helpers may make it at once; whoever made it, it is checked below.
    if (::mkdir(place.directory.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    fd = openRetrying(open);
  }
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    ::close(fd);
    return -1;
  }
  if ((st.st_mode & 077) != 0 && (!place.ownFolder || ::fchmod(fd, 0700) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Opens the lock file in the folder `directory` as this user's regular file, or gives -1. A
// symbolic link is not followed; an existing file of this user with wider permissions is
// narrowed to 0600, since anyone who can open it could hold its lock.
int openLockFile(int directory) {
  const std::string name = HelperInputOwnershipLock::fileName();
  int fd = openRetrying(
      [&] { return ::openat(directory, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600); });
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
    ::close(fd);
    return -1;
  }
  if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

HelperInputOwnershipLock::HelperInputOwnershipLock(std::string identity, std::vector<Place> places)
    : identity_(std::move(identity)), places_(std::move(places)) {}

HelperInputOwnershipLock::HelperInputOwnershipLock(std::string identity, std::filesystem::path directory)
    : HelperInputOwnershipLock(std::move(identity), std::vector<Place>{{std::move(directory), false}}) {}

HelperInputOwnershipLock::~HelperInputOwnershipLock() { release(); }

std::string HelperInputOwnershipLock::fileName() {
  return std::string(build::makerPrefix()) + ".input-owner." + std::to_string(::getuid()) + ".lock";
}

std::vector<HelperInputOwnershipLock::Place> HelperInputOwnershipLock::defaultPlaces(
    const std::filesystem::path& runtimeRoot, const std::filesystem::path& temporaryRoot) {
  // $XDG_RUNTIME_DIR would name the same runtime directory in a login session, but a helper
  // started without one (cron, su, ssh) would not look there.
  const std::string uid = std::to_string(::getuid());
  return {{temporaryRoot / (std::string(build::makerPrefix()) + ".input-owner." + uid), true},
          {runtimeRoot / uid, false}};
}

std::filesystem::path HelperInputOwnershipLock::defaultPath() {
  return defaultPlaces().front().directory / fileName();
}

std::filesystem::path HelperInputOwnershipLock::path() const {
  if (!held_.empty()) return held_.front().path;
  if (places_.empty()) return {};
  return places_.front().directory / fileName();
}

std::vector<std::filesystem::path> HelperInputOwnershipLock::heldPaths() const {
  std::vector<std::filesystem::path> paths;
  for (const Held& held : held_) paths.push_back(held.path);
  return paths;
}

bool HelperInputOwnershipLock::acquire() {
  if (!held_.empty()) return true;

  for (const Place& place : places_) {
    const int folder = openPlace(place);
    if (folder < 0) continue;
    const int fd = openLockFile(folder);
    // Cleaners of the temporary folder (systemd-tmpfiles' ageing) leave a folder alone while
    // someone holds a shared flock on it; without one, a helper that runs for weeks could lose
    // its folder, and the next helper would make a new one and not meet it.
    const bool keepFolder = fd >= 0 && place.ownFolder && ::flock(folder, LOCK_SH | LOCK_NB) == 0;
    if (!keepFolder) ::close(folder);
    if (fd < 0) continue;

    int locked;
    do {
      locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      conflictingIdentity_ = readIdentity(fd);
      ::close(fd);
      if (keepFolder) ::close(folder);
      release();
      return false;
    }
    held_.push_back({fd, keepFolder ? folder : -1, place.directory / fileName()});
  }
  if (held_.empty()) return false;

  // The content is only information for a second instance's alert: its errors do not matter.
  const std::size_t length = std::min(identity_.size(), maximumIdentityLength);
  for (const Held& held : held_) {
    (void)::ftruncate(held.descriptor, 0);
    if (length > 0) (void)::pwrite(held.descriptor, identity_.data(), length, 0);
    (void)::fsync(held.descriptor);
  }
  conflictingIdentity_.reset();
  return true;
}

void HelperInputOwnershipLock::release() {
  for (const Held& held : held_) {
    (void)::flock(held.descriptor, LOCK_UN);
    (void)::close(held.descriptor);
    if (held.folder >= 0) (void)::close(held.folder);
  }
  held_.clear();
}

std::string HelperInputOwnershipLock::conflictOwnerText(const std::optional<std::string>& conflictingIdentity) {
  if (conflictingIdentity && !conflictingIdentity->empty()) return *conflictingIdentity;
  return unknownOwnerText;
}

void HelperInputOwnershipLock::presentConflictAndTerminate(const std::optional<std::string>& conflictingIdentity,
                                                           const std::string& displayName,
                                                           HelperInputOwnershipConflictPresenting& presenter,
                                                           const std::function<void()>& terminate) {
  presenter.presentInputOwnershipConflict(conflictOwnerText(conflictingIdentity), displayName);
  if (terminate) terminate();
}

}  // namespace lq
