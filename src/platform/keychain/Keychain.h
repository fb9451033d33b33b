#pragma once
// The login Keychain's stand-in: items named by their class and attributes, each holding one
// byte string, answering with the Keychain's own status codes so that callers map them exactly
// as they would on the Mac.
//
// Every implementation is safe from any thread; calls are synchronous and block while the
// store works. Callers never build file names or queries from the attributes themselves.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Bytes.h"

namespace lq {

using KeychainStatus = std::int32_t;

// The statuses this layer answers, with the Keychain's values.
namespace keychain_status {
inline constexpr KeychainStatus success = 0;
inline constexpr KeychainStatus diskFull = -34;                  // errSecDiskFull
inline constexpr KeychainStatus io = -36;                        // errSecIO
inline constexpr KeychainStatus param = -50;                     // errSecParam
inline constexpr KeychainStatus userCanceled = -128;             // errSecUserCanceled
inline constexpr KeychainStatus notAvailable = -25291;           // errSecNotAvailable
inline constexpr KeychainStatus authFailed = -25293;             // errSecAuthFailed
inline constexpr KeychainStatus duplicateItem = -25299;          // errSecDuplicateItem
inline constexpr KeychainStatus itemNotFound = -25300;           // errSecItemNotFound
inline constexpr KeychainStatus interactionNotAllowed = -25308;  // errSecInteractionNotAllowed
inline constexpr KeychainStatus decode = -26275;                 // errSecDecode
}  // namespace keychain_status

enum class KeychainItemClass : std::uint8_t { genericPassword = 1, privateKey = 2 };

// One item: a generic password by service and account, or a private key by application tag.
struct KeychainItemID {
  KeychainItemClass itemClass = KeychainItemClass::genericPassword;
  std::string service;
  std::string account;
  Bytes applicationTag;

  static KeychainItemID genericPassword(std::string service, std::string account) {
    return KeychainItemID{KeychainItemClass::genericPassword, std::move(service), std::move(account), {}};
  }
  static KeychainItemID privateKey(Bytes applicationTag) {
    return KeychainItemID{KeychainItemClass::privateKey, {}, {}, std::move(applicationTag)};
  }

  bool operator==(const KeychainItemID&) const = default;
};

// A fixed-length name for an item: 64 lowercase hex digits of SHA-256 over its class and its
// length-prefixed attributes. Different items never share a name.
std::string keychainItemDigest(const KeychainItemID& item);

struct KeychainCopyResult {
  KeychainStatus status = keychain_status::success;
  // The item's bytes; with `success` normally present (a stand-in may answer success without
  // data, as the Keychain can).
  std::optional<Bytes> data;
};

class Keychain {
 public:
  Keychain() = default;
  Keychain(const Keychain&) = delete;
  Keychain& operator=(const Keychain&) = delete;
  virtual ~Keychain() = default;

  // The item's bytes, or `itemNotFound`.
  virtual KeychainCopyResult copyMatching(const KeychainItemID& item) = 0;
  // Stores a new item; `duplicateItem`, leaving the stored item as it was, when it exists.
  virtual KeychainStatus add(const KeychainItemID& item, ByteView data) = 0;
  // Replaces the bytes of an existing item; `itemNotFound` when there is none.
  virtual KeychainStatus update(const KeychainItemID& item, ByteView data) = 0;
  // Deletes the item; `itemNotFound` when there is none.
  virtual KeychainStatus remove(const KeychainItemID& item) = 0;
  // Where the item is kept, as a person would look for it (a file's path), whether or not it
  // exists; nothing when the keychain has no such place.
  virtual std::optional<std::string> itemLocation(const KeychainItemID& item) const;

  // The process's keychain: the file keychain under the user's data directory for the main
  // bundle, made on first use; replaceable by tests.
  static std::shared_ptr<Keychain> standard();
  static void setStandard(std::shared_ptr<Keychain> keychain);

  // What a failure status of this thread's last call came from, where the keychain knows it:
  // the errno value of the file system (the file keychain sets it), otherwise 0. Like errno,
  // per thread: a caller that wants it sets 0 before the call and reads it right after.
  static int lastSystemError();
  static void setLastSystemError(int error);
};

}  // namespace lq
