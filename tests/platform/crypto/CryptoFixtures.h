#pragma once
// A P-256 key made with the OpenSSL command line, with values computed from it there, so that
// tests can check our results against another implementation.

#include <string_view>

#include "platform/Bytes.h"
#include "platform/crypto/P256.h"

namespace lq::crypto::fixtures {

inline constexpr std::string_view kKeyPkcs8Hex =
    "308187020100301306072a8648ce3d020106082a8648ce3d030107046d306b020101042035175a6d17b99cba9f378ae138ef5e80eec1b42f"
    "510d5fb72f95def251df0b74a144034200044c91d1197c4e06e8031efd3466439ebcf6b51a728d788a4eec244d1cf4d8aea1e1a445199239"
    "97534a60dddecb82e00b4383012d6eb5198391db7fb4acc9c540";
inline constexpr std::string_view kPointHex =
    "044c91d1197c4e06e8031efd3466439ebcf6b51a728d788a4eec244d1cf4d8aea1e1a44519923997534a60dddecb82e00b4383012d6eb5"
    "198391db7fb4acc9c540";
// Its signature over "lumiquill".
inline constexpr std::string_view kSignatureHex =
    "304402206c79f8a5fceb6b703e96ea945eae9a028d8045d26c2b0576ac38a229f01ebe610220444e98a8e02c2b41532698dcd92d75e57e"
    "53f55b55477c07260913a13eedc7eb";
// SHA-1 and SHA-256 of the 65-byte point.
inline constexpr std::string_view kPointSha1Hex = "260eec1f739f09e723750a32ecd9f9f598f7c9a6";
inline constexpr std::string_view kPointSha256Hex = "7eb1a48c105b026e7aceffc3b940d01be0a13c5e55d5b0b0a81f0334f9f2199c";

inline Bytes hex(std::string_view text) { return fromHex(text).value(); }

inline const P256PrivateKey& key() {
  static const P256PrivateKey k = P256PrivateKey::fromPkcs8Der(hex(kKeyPkcs8Hex)).value();
  return k;
}

}  // namespace lq::crypto::fixtures
