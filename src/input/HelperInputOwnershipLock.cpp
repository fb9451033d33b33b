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

// Opens the lock file as this user's regular file, or gives -1. A symbolic link in the last
// component is not followed; an existing file of this user with wider permissions is narrowed
// to 0600, since anyone who can open it could hold its lock.
int openLockFile(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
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

HelperInputOwnershipLock::HelperInputOwnershipLock(std::string identity, std::filesystem::path directory)
    : identity_(std::move(identity)), directory_(std::move(directory)) {}

HelperInputOwnershipLock::~HelperInputOwnershipLock() { release(); }

std::string HelperInputOwnershipLock::fileName() {
  return std::string(build::makerPrefix()) + ".input-owner." + std::to_string(::getuid()) + ".lock";
}

std::filesystem::path HelperInputOwnershipLock::defaultDirectory(const std::filesystem::path& runtimeRoot) {
  // $XDG_RUNTIME_DIR would name the same directory in a login session, but a helper started
  // without one (cron, su, ssh) would then pick "/tmp/" and take a second lock.
  const std::filesystem::path runtime = runtimeRoot / std::to_string(::getuid());
  struct stat st {};
  if (::lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0)
    return runtime;
  return std::filesystem::path("/tmp/");
}

std::filesystem::path HelperInputOwnershipLock::path() const { return directory_ / fileName(); }

bool HelperInputOwnershipLock::acquire() {
  if (descriptor_ != -1) return true;

  int fd = openLockFile(path());
  if (fd < 0) return false;

  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    conflictingIdentity_ = readIdentity(fd);
    ::close(fd);
    return false;
  }

  // The content is only information for a second instance's alert: its errors do not matter.
  const std::size_t length = std::min(identity_.size(), maximumIdentityLength);
  (void)::ftruncate(fd, 0);
  if (length > 0) (void)::pwrite(fd, identity_.data(), length, 0);
  (void)::fsync(fd);
  descriptor_ = fd;
  conflictingIdentity_.reset();
  return true;
}

void HelperInputOwnershipLock::release() {
  if (descriptor_ < 0) return;
  (void)::flock(descriptor_, LOCK_UN);
  (void)::close(descriptor_);
  descriptor_ = -1;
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
