#pragma once
// Cryptographically secure random bytes behind an interface, so that code which must handle a
// failing generator can be tested with a scripted one.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>

#include "platform/Bytes.h"

namespace lq::crypto {

class SecureRandom {
 public:
  SecureRandom() = default;
  SecureRandom(const SecureRandom&) = delete;
  SecureRandom& operator=(const SecureRandom&) = delete;
  virtual ~SecureRandom() = default;

  // Fills all of `out`, or answers false when the generator cannot deliver (the contents of
  // `out` are then unspecified and must not be used). Safe from any thread.
  virtual bool fill(std::span<std::uint8_t> out) = 0;

  // `count` fresh bytes, or nothing when the generator fails.
  std::optional<Bytes> bytes(std::size_t count);

  // The process's generator (OpenSSL's DRBG seeded by the kernel); lives for the whole process.
  static SecureRandom& system();
};

// OpenSSL's RAND_bytes.
class OpenSslSecureRandom final : public SecureRandom {
 public:
  bool fill(std::span<std::uint8_t> out) override;
};

// Test double: hands out the scripted bytes in order and fails where a failure is scripted or
// when the bytes run out. A request never takes bytes across a scripted failure.
class ScriptedSecureRandom final : public SecureRandom {
 public:
  ScriptedSecureRandom() = default;
  explicit ScriptedSecureRandom(ByteView bytes) { append(bytes); }

  void append(ByteView bytes);
  void appendFailure();
  // Bytes not yet handed out, up to the next scripted failure.
  std::size_t available() const;

  bool fill(std::span<std::uint8_t> out) override;

 private:
  struct Step {
    bool failure = false;
    Bytes bytes;
  };
  mutable std::mutex mutex_;
  std::deque<Step> steps_;
};

}  // namespace lq::crypto
