#include "pairing/PairingQRCode.h"

#include <cmath>
#include <limits>

#include "platform/crypto/SecureRandom.h"

namespace lq {
namespace {

std::uint64_t wholeUnixSeconds(Date date) {
  const double seconds = std::floor(date.unixSeconds());
  if (!(seconds >= 0)) return 0;  // before 1970, or not a number
  if (seconds >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(seconds);
}

}  // namespace

std::optional<PairingQRCode> PairingQRCode::make(ByteView windowID, Date expiresAt, ByteView helperFingerprint,
                                                 crypto::SecureRandom& random) {
  if (windowID.size() != kWindowIDLength || helperFingerprint.size() != kFingerprintLength) return std::nullopt;
  auto nonce = random.bytes(kNonceLength);
  if (!nonce) return std::nullopt;
  return PairingQRCode{Bytes(windowID.begin(), windowID.end()), expiresAt,
                       Bytes(helperFingerprint.begin(), helperFingerprint.end()), std::move(*nonce)};
}

std::string PairingQRCode::encodedURL() const {
  std::string url = "lumiquill://pair?v=" + std::to_string(kFormatVersion);
  url += "&w=" + base64UrlEncode(windowID);
  url += "&e=" + std::to_string(wholeUnixSeconds(expiresAt));
  url += "&m=" + base64UrlEncode(helperFingerprint);
  url += "&n=" + base64UrlEncode(nonce);
  return url;
}

std::optional<qr::ModuleMatrix> PairingQRCode::symbol() const { return qr::encode(encodedURL(), kErrorCorrection); }

}  // namespace lq
