#include "directlink/CableDeviceIdentityKey.h"

#include "directlink/CableDeviceIdentityControl.h"
#include "platform/crypto/P256.h"
#include "platform/crypto/Sha256.h"

namespace lq {

CableDeviceIdentityResult<DeviceIdentityID> CableDeviceIdentityKey::verify(ByteView signature, ByteView message,
                                                                           ByteView publicKey) {
  using Control = CableDeviceIdentityControl;
  using Code = CableDeviceIdentityError::Code;
  // Cheap checks before any bytes reach OpenSSL. Only the uncompressed form is a key here:
  // OpenSSL would also take a hybrid point (0x06/0x07), giving one key a second identity.
  if (publicKey.size() != Control::publicKeyLength || publicKey[0] != 0x04) return Code::publicKeyUnavailable;
  if (signature.size() < Control::minimumSignatureLength || signature.size() > Control::maximumSignatureLength) {
    return Code::verificationFailed;
  }
  auto key = crypto::P256PublicKey::fromX963(publicKey);
  if (!key) return Code::publicKeyUnavailable;
  if (!key->verifyEcdsaSha256Der(message, signature)) return Code::verificationFailed;
  return *DeviceIdentityID::fromBytes(crypto::sha256(publicKey));
}

}  // namespace lq
