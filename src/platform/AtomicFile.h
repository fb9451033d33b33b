#pragma once
// Whole-file replacement that a crash or power loss cannot leave half-written: the bytes go
// to a temporary file beside the target, which is fsynced and renamed over it, and the
// directory is fsynced. Readers see the old file or the new one, never a mix.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/Bytes.h"

namespace lq {

struct AtomicWriteOptions {
  unsigned mode = 0600;
  // Fail with EEXIST instead of replacing an existing file.
  bool exclusive = false;
  // Tests only: called with the temporary file's descriptor after part of the bytes were
  // written, to simulate a process dying mid-write.
  std::function<void(int fd)> midWriteHookForTesting;
};

// 0 on success, otherwise an errno value. The target's directory must exist.
int atomicWriteFile(const std::filesystem::path& path, ByteView contents, const AtomicWriteOptions& options = {});

// The whole file; nothing when it cannot be opened or read (errno value in `error`).
// Refuses symbolic links.
std::optional<Bytes> readWholeFile(const std::filesystem::path& path, int* error = nullptr);

// Creates the directory (and its parents) when missing and sets its mode; 0 or an errno value.
int ensurePrivateDirectory(const std::filesystem::path& path, unsigned mode = 0700);

}  // namespace lq
