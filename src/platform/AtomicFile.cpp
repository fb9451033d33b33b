#include "platform/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Bundle.h"
#include "platform/Logger.h"
#include "platform/Uuid.h"

namespace lq {
namespace {

constexpr std::string_view kTemporaryInfix = ".tmp-";
constexpr std::size_t kUuidTextLength = 36;
// A temporary file removed by a clean-up before its writer could lock it is made again.
constexpr int kTemporaryFileAttempts = 3;

const Logger& storageLogger() {
  static const Logger& logger = *new Logger(Bundle::main().bundleIdentifier().value_or("LumiquillHelper"), "Storage");
  return logger;
}

int writeAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

int fsyncDirectory(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int rc = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return rc;
}

int lockExclusively(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

// Creates a new temporary file beside `path`, locked against removeStaleTemporaryFiles(); -1
// with errno set when none could be made.
int createLockedTemporary(const std::filesystem::path& path, unsigned mode, std::filesystem::path& temp) {
  for (int attempt = 0; attempt < kTemporaryFileAttempts; ++attempt) {
    temp = path;
    temp += std::string(kTemporaryInfix) + Uuid::random().string();
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return -1;
    // A clean-up at launch of another instance may have locked and removed the file between
    // its creation and this lock: then it has no name any more and another one is made.
    struct stat st {};
    if (int error = lockExclusively(fd, LOCK_EX); error != 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      errno = error;
      return -1;
    }
    if (::fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
    ::close(fd);
  }
  errno = EAGAIN;
  return -1;
}

bool isUuidText(std::string_view text) {
  if (text.size() != kUuidTextLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The target name of a temporary file's name, or nothing when the name is not one of ours.
std::optional<std::string_view> targetOfTemporaryName(std::string_view name) {
  if (name.size() < kTemporaryInfix.size() + kUuidTextLength + 1) return std::nullopt;
  std::string_view uuid = name.substr(name.size() - kUuidTextLength);
  std::string_view rest = name.substr(0, name.size() - kUuidTextLength);
  if (!isUuidText(uuid) || !rest.ends_with(kTemporaryInfix)) return std::nullopt;
  return rest.substr(0, rest.size() - kTemporaryInfix.size());
}

}  // namespace

int atomicWriteFile(const std::filesystem::path& path, ByteView contents, const AtomicWriteOptions& options) {
  auto dir = path.parent_path();
  std::filesystem::path temp;
  int fd = createLockedTemporary(path, options.mode, temp);
  if (fd < 0) return errno;
  int rc = 0;
  std::size_t half = contents.size() / 2;
  rc = writeAll(fd, contents.data(), half);
  if (rc == 0 && options.midWriteHookForTesting) options.midWriteHookForTesting(fd);
  if (rc == 0) rc = writeAll(fd, contents.data() + half, contents.size() - half);
  if (rc == 0 && ::fchmod(fd, options.mode) != 0) rc = errno;
  if (rc == 0 && ::fsync(fd) != 0) rc = errno;
  // The lock is held until the file has its final name, so no clean-up removes it first.
  if (rc == 0) {
    if (options.exclusive) {
      // link() fails with EEXIST when the target exists, which rename() would replace.
      if (::link(temp.c_str(), path.c_str()) != 0) rc = errno;
      ::unlink(temp.c_str());
    } else if (::rename(temp.c_str(), path.c_str()) != 0) {
      rc = errno;
    }
  }
  if (rc != 0) ::unlink(temp.c_str());
  if (::close(fd) != 0 && rc == 0) rc = errno;
  if (rc != 0) return rc;
  int synced = options.directorySyncForTesting ? options.directorySyncForTesting() : fsyncDirectory(dir);
  if (synced != 0) {
    // The new file is in place but a power loss now could still bring the old one back.
    storageLogger().error("atomic_write_directory_sync_failed file=%{public}s errno=%d",
                          {path.filename().string(), synced});
  }
  return 0;
}

std::optional<Bytes> readWholeDescriptor(int fd, int* error) {
  Bytes out;
  std::uint8_t buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = errno;
      return std::nullopt;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  if (error) *error = 0;
  return out;
}

namespace {

std::optional<Bytes> readRegularFile(const std::filesystem::path& path, bool followLink, int* error) {
  // Non-blocking open and a type check: a FIFO or device planted at a settings path must read as
  // unreadable, not hang the launch waiting for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    if (error) *error = errno;
    return std::nullopt;
  }
  struct stat st {};
  int failure = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  if (failure != 0) {
    ::close(fd);
    if (error) *error = failure;
    return std::nullopt;
  }
  auto out = readWholeDescriptor(fd, error);
  ::close(fd);
  return out;
}

// The link and its folder belong to this user, and nobody else may write to the folder (so
// nobody else can swap the link between this check and the open).
bool isOwnLink(const std::filesystem::path& path) {
  struct stat link {};
  struct stat folder {};
  const uid_t user = ::geteuid();
  auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  return ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && link.st_uid == user &&
         ::stat(parent.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) && folder.st_uid == user &&
         (folder.st_mode & 022) == 0;
}

}  // namespace

std::optional<Bytes> readWholeFile(const std::filesystem::path& path, int* error) {
  return readRegularFile(path, false, error);
}

std::optional<Bytes> readWholeFileThroughOwnLink(const std::filesystem::path& path, int* error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return readRegularFile(path, false, error);
  if (!isOwnLink(path)) {
    if (error) *error = ELOOP;
    return std::nullopt;
  }
  return readRegularFile(path, true, error);
}

int ensurePrivateDirectory(const std::filesystem::path& path, unsigned mode) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return ec.value();
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if ((st.st_mode & 07777) != mode && ::chmod(path.c_str(), mode) != 0) return errno;
  return 0;
}

std::size_t removeStaleTemporaryFiles(const std::filesystem::path& directory,
                                      const std::function<bool(std::string_view targetName)>& isOurTarget) {
  int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) return 0;
  DIR* listing = ::fdopendir(::dup(dirFd));
  if (!listing) {
    ::close(dirFd);
    return 0;
  }
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    auto target = targetOfTemporaryName(name);
    if (!target || target->empty() || !isOurTarget(*target)) continue;
    // Opened without following a link and without waiting on a FIFO; only a regular file of
    // this user that no writer holds is removed, and only while it still has this name.
    int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
        lockExclusively(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == opened.st_ino &&
        named.st_dev == opened.st_dev && ::unlinkat(dirFd, entry->d_name, 0) == 0)
      ++removed;
    ::close(fd);
  }
  ::closedir(listing);
  ::close(dirFd);
  return removed;
}

}  // namespace lq
