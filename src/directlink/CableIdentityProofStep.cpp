#include "directlink/CableIdentityProofStep.h"

#include "directlink/CableDeviceIdentityKey.h"
#include "directlink/HelperDirectLinkStandbyProbe.h"
#include "platform/crypto/Sha256.h"

namespace lq {

using Control = CableDeviceIdentityControl;

CableIdentityProofStep CableIdentityProofStep::read(Bytes& buffer, ByteView received,
                                                    const std::optional<Control::Challenge>& challenge,
                                                    const std::optional<Uuid>& routeID) {
  CableIdentityProofStep step;
  buffer.insert(buffer.end(), received.begin(), received.end());
  auto decoded = Control::decodeOne(buffer);
  if (!decoded) {
    step.outcome = Outcome::refused;
    return step;
  }
  if (!decoded->has_value()) return step;
  step.outcome = Outcome::refused;
  const auto* proof = std::get_if<Control::Proof>(&**decoded);
  if (!proof || !buffer.empty() || !challenge || !routeID) return step;
  auto transcript = Control::transcript(*challenge, proof->appRouteGeneration(), proof->publicKey());
  if (!transcript) return step;
  auto identity = CableDeviceIdentityKey::verify(proof->signature(), *transcript, proof->publicKey());
  if (!identity) return step;
  auto acknowledgement =
      Control::Acknowledgement::make(*identity, proof->appRouteGeneration(), *routeID, crypto::sha256(*transcript));
  if (!acknowledgement) return step;
  auto frame = Control::encode(*acknowledgement);
  if (!frame) return step;
  step.outcome = Outcome::proven;
  step.identity = identity->toBytes();
  step.displayName = proof->displayName().value_or(std::string(cableDefaultDisplayName));
  step.acknowledgementFrame = std::move(*frame);
  return step;
}

}  // namespace lq
