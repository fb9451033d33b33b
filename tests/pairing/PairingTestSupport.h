#pragma once
// Values shared by the pairing tests.

#include <cstdint>

#include "pairing/PairingTranscript.h"
#include "platform/Bytes.h"

namespace lq::testing {

inline Bytes filled(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

// A transcript whose role binding is valid: window 0x11…, nonce 0x22…, App 0xaa…, helper 0xbb….
inline PairingTranscript validTranscript(PairingBootstrap bootstrap = PairingBootstrap::qr) {
  PairingTranscript t;
  t.bootstrap = bootstrap;
  t.windowID = filled(16, 0x11);
  t.nonce = filled(32, 0x22);
  t.appFingerprint = filled(32, 0xaa);
  t.helperFingerprint = filled(32, 0xbb);
  t.appRole = PairingEndpointRole::app;
  t.helperRole = PairingEndpointRole::helper;
  return t;
}

}  // namespace lq::testing
