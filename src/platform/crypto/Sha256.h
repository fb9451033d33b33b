#pragma once
// SHA-256 digests. Pure functions: safe from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/Bytes.h"

namespace lq::crypto {

inline constexpr std::size_t kSha256Size = 32;
using Sha256Digest = std::array<std::uint8_t, kSha256Size>;

Sha256Digest sha256(ByteView data);

inline Bytes toBytes(const Sha256Digest& digest) { return Bytes(digest.begin(), digest.end()); }

// The digest of bytes that arrive in pieces (a stream too long to keep). One thread at a time.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(ByteView data);
  // The digest of everything so far; the stream starts afresh afterwards.
  Sha256Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lq::crypto
