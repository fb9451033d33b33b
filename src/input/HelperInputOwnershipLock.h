#pragma once
// The per-user lock file that keeps a second helper of the same user from posting input. The
// application delegate takes it at launch before it builds anything that posts input, keeps it
// for the life of the process, releases it at quit and while a relaunch hands over, and takes
// it back when the relaunch fails. The kernel drops it when the process ends, so a crashed
// helper never blocks the next launch.
//
// The file is "<maker prefix>.input-owner.<real uid>.lock" in the user's private runtime
// directory "/run/user/<real uid>" when that is a directory of this user that nobody else may
// enter, otherwise in "/tmp/". The folder follows from the user id alone, never from the
// environment, so every helper of one user (also one started without a login session) meets
// the same file. It is created 0600, never deleted, only ever used as a regular
// file of this user (a symbolic link or another user's file is never opened for writing), and
// while held it contains the holder's display name (at most 255 bytes of its UTF-8), which a
// second instance shows in its conflict alert. The exclusion is an exclusive, non-blocking
// flock on the open descriptor.
//
// Main thread only; no lock of its own.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lq {

// Shows the conflict alert: critical style, title "conflictTitle", informative text
// "conflictMessage" formatted with `ownerText` then `displayName`, one button "quit" (catalog
// keys of the shell's localisation), after activating the application. Runs modally on the
// main thread and returns when the user has dismissed it.
class HelperInputOwnershipConflictPresenting {
 public:
  virtual ~HelperInputOwnershipConflictPresenting() = default;
  virtual void presentInputOwnershipConflict(const std::string& ownerText, const std::string& displayName) = 0;
};

class HelperInputOwnershipLock final {
 public:
  // The most bytes of the identity written into the file.
  static constexpr std::size_t maximumIdentityLength = 255;
  // The owner text of the alert when the file named nobody readable.
  static constexpr const char* unknownOwnerText = "another Lumiquill Helper";

  // Where the runtime directories of all users live.
  static constexpr const char* runtimeDirectoriesRoot = "/run/user";
  // "<runtimeRoot>/<real uid>" when it is a real directory (not a link) owned by this user with
  // no access for group or others; otherwise "/tmp/". The environment plays no part.
  static std::filesystem::path defaultDirectory(const std::filesystem::path& runtimeRoot = runtimeDirectoriesRoot);

  // Opens nothing. `directory` is where the lock file lives: the runtime directory described
  // above unless a test gives its own.
  explicit HelperInputOwnershipLock(std::string identity, std::filesystem::path directory = defaultDirectory());
  ~HelperInputOwnershipLock();
  HelperInputOwnershipLock(const HelperInputOwnershipLock&) = delete;
  HelperInputOwnershipLock& operator=(const HelperInputOwnershipLock&) = delete;

  // True when this object now holds the lock, or already held it (then nothing is reopened or
  // rewritten). False when the file cannot be opened as this user's regular file (nothing is
  // written, `conflictingIdentity` unchanged) or another holder has it locked (then
  // `conflictingIdentity` is that holder's text, or nothing when it is empty, unreadable or
  // not valid UTF-8).
  [[nodiscard]] bool acquire();
  // Unlocks and closes the file when held; the file and its content stay.
  void release();

  const std::string& identity() const { return identity_; }
  const std::optional<std::string>& conflictingIdentity() const { return conflictingIdentity_; }
  // The descriptor holding the lock, or -1.
  int descriptor() const { return descriptor_; }
  bool isHeld() const { return descriptor_ >= 0; }
  std::filesystem::path path() const;

  // "<maker prefix>.input-owner.<real uid>.lock".
  static std::string fileName();

  // The name the alert gives the other owner: `conflictingIdentity` when present and not
  // empty, else "another Lumiquill Helper".
  static std::string conflictOwnerText(const std::optional<std::string>& conflictingIdentity);
  // Shows the conflict alert through `presenter`, naming the other owner and this process's
  // `displayName`, then calls `terminate`. Main thread.
  static void presentConflictAndTerminate(const std::optional<std::string>& conflictingIdentity,
                                          const std::string& displayName,
                                          HelperInputOwnershipConflictPresenting& presenter,
                                          const std::function<void()>& terminate);

 private:
  std::string identity_;
  std::filesystem::path directory_;
  std::optional<std::string> conflictingIdentity_;
  int descriptor_ = -1;
};

}  // namespace lq
