#pragma once
// SHA-256 digests. Pure functions: safe from any thread.

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/Bytes.h"

namespace lq::crypto {

inline constexpr std::size_t kSha256Size = 32;
using Sha256Digest = std::array<std::uint8_t, kSha256Size>;

Sha256Digest sha256(ByteView data);

inline Bytes toBytes(const Sha256Digest& digest) { return Bytes(digest.begin(), digest.end()); }

}  // namespace lq::crypto
