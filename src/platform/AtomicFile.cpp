#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Uuid.h"

namespace lq {
namespace {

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

}  // namespace

int atomicWriteFile(const std::filesystem::path& path, ByteView contents, const AtomicWriteOptions& options) {
  auto dir = path.parent_path();
  auto temp = path;
  temp += ".tmp-" + Uuid::random().string();
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, options.mode);
  if (fd < 0) return errno;
  int rc = 0;
  std::size_t half = contents.size() / 2;
  rc = writeAll(fd, contents.data(), half);
  if (rc == 0 && options.midWriteHookForTesting) options.midWriteHookForTesting(fd);
  if (rc == 0) rc = writeAll(fd, contents.data() + half, contents.size() - half);
  if (rc == 0 && ::fchmod(fd, options.mode) != 0) rc = errno;
  if (rc == 0 && ::fsync(fd) != 0) rc = errno;
  if (::close(fd) != 0 && rc == 0) rc = errno;
  if (rc == 0) {
    if (options.exclusive) {
      // link() fails with EEXIST when the target exists, which rename() would replace.
      if (::link(temp.c_str(), path.c_str()) != 0) rc = errno;
      ::unlink(temp.c_str());
    } else if (::rename(temp.c_str(), path.c_str()) != 0) {
      rc = errno;
    }
  }
  if (rc != 0) {
    ::unlink(temp.c_str());
    return rc;
  }
  fsyncDirectory(dir);
  return 0;
}

std::optional<Bytes> readWholeFile(const std::filesystem::path& path, int* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (error) *error = errno;
    return std::nullopt;
  }
  Bytes out;
  std::uint8_t buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = errno;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  if (error) *error = 0;
  return out;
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

}  // namespace lq
