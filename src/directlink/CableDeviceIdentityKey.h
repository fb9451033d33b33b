#pragma once
// Verification of an App's device-identity proof.

#include "directlink/CableDeviceIdentityError.h"
#include "directlink/DeviceIdentityID.h"
#include "platform/Bytes.h"

namespace lq {

struct CableDeviceIdentityKey {
  CableDeviceIdentityKey() = delete;

  // The identity of the App whose key `publicKey` (65 bytes, 0x04 ‖ X ‖ Y on P-256) made the
  // ECDSA SHA-256 DER `signature` over `message`: the SHA-256 of the 65 key bytes as received.
  // publicKeyUnavailable when the bytes are not such a key (compressed and hybrid encodings
  // included: one private key has exactly one identity); verificationFailed when the signature
  // does not verify or lies outside 1 to 80 bytes. Synchronous; any thread.
  static CableDeviceIdentityResult<DeviceIdentityID> verify(ByteView signature, ByteView message, ByteView publicKey);
};

}  // namespace lq
