#pragma once
// Whole-file replacement that a crash or power loss cannot leave half-written: the bytes go
// to a temporary file beside the target ("<target>.tmp-<UUID>"), which is fsynced and renamed
// over it, and the directory is fsynced. Readers see the old file or the new one, never a mix.
//
// A writer holds an exclusive flock on its temporary file from its creation until it has been
// renamed into place, so removeStaleTemporaryFiles() can tell the leftovers of a process that
// died mid-write from a write in progress (in this process or another).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Bytes.h"

namespace lq {

struct AtomicWriteOptions {
  unsigned mode = 0600;
  // Fail with EEXIST instead of replacing an existing file.
  bool exclusive = false;
  // Tests only: called with the temporary file's descriptor after part of the bytes were
  // written, to simulate a process dying mid-write.
  std::function<void(int fd)> midWriteHookForTesting;
  // Tests only: stands in for the fsync of the directory after the rename; returns 0 or an
  // errno value.
  std::function<int()> directorySyncForTesting;
};

// 0 on success, otherwise an errno value. The target's directory must exist. A failed fsync of
// the directory after the rename is logged as an error; the new file is in place, so the write
// still counts as done.
int atomicWriteFile(const std::filesystem::path& path, ByteView contents, const AtomicWriteOptions& options = {});

// The whole file; nothing when it cannot be opened or read (errno value in `error`).
// Refuses symbolic links and anything but a regular file (EISDIR, EINVAL), without blocking on one.
std::optional<Bytes> readWholeFile(const std::filesystem::path& path, int* error = nullptr);

// Like readWholeFile, but a symbolic link at `path` is followed when the link belongs to this
// user and sits in a folder of this user's that no one else may write to: the user's own link,
// such as a dotfile manager keeps. Any other link is refused (ELOOP); the file it leads to must
// be a regular file.
std::optional<Bytes> readWholeFileThroughOwnLink(const std::filesystem::path& path, int* error = nullptr);
// The rest of an open file; nothing when reading fails (errno value in `error`).
std::optional<Bytes> readWholeDescriptor(int fd, int* error = nullptr);

// Creates the directory (and its parents) when missing and sets its mode; 0 or an errno value.
int ensurePrivateDirectory(const std::filesystem::path& path, unsigned mode = 0700);

// Removes the temporary files that atomicWriteFile() left in `directory` when its process died
// mid-write: names "<target>.tmp-<UUID>" whose target name `isOurTarget` accepts, that are
// regular files (never links) of this user and that no writer holds. Returns how many were
// removed. Never blocks on what it finds.
std::size_t removeStaleTemporaryFiles(const std::filesystem::path& directory,
                                      const std::function<bool(std::string_view targetName)>& isOurTarget);

}  // namespace lq
