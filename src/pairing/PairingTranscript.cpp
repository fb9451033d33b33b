#include "pairing/PairingTranscript.h"

#include <cassert>
#include <limits>

namespace lq {

bool PairingTranscript::hasValidRoleBinding() const {
  return appRole == PairingEndpointRole::app && helperRole == PairingEndpointRole::helper &&
         windowID.size() == kWindowIDLength && nonce.size() == kNonceLength &&
         appFingerprint.size() == kFingerprintLength && helperFingerprint.size() == kFingerprintLength;
}

Bytes PairingTranscript::canonicalBytes() const {
  Bytes out;
  out.reserve(kCanonicalLength);
  BigEndianWriter writer(out);
  writer.u8(kFormatVersion);
  writer.u8(rawValue(bootstrap));
  writer.bytes(windowID);
  append(nonce, out);
  append(appFingerprint, out);
  append(helperFingerprint, out);
  writer.u8(rawValue(appRole));
  writer.u8(rawValue(helperRole));
  return out;
}

void PairingTranscript::append(ByteView field, Bytes& out) {
  assert(field.size() <= std::numeric_limits<std::uint16_t>::max());
  BigEndianWriter writer(out);
  writer.u16(static_cast<std::uint16_t>(field.size()));
  writer.bytes(field);
}

}  // namespace lq
