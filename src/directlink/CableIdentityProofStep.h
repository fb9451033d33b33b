#pragma once
// One step of reading an App's identity proof on a cable connection, shared by the primary
// connection and the standby probes: append what was received, decode at most one frame, and,
// once a whole frame is there, judge it against the challenge that was sent.
//
// Pure apart from the buffer it is given; any thread.

#include <optional>
#include <string>

#include "directlink/CableDeviceIdentityControl.h"
#include "platform/Bytes.h"
#include "platform/Uuid.h"

namespace lq {

struct CableIdentityProofStep {
  enum class Outcome {
    needMore,  // no whole frame yet: read again
    refused,   // an undecodable frame, not a proof, bytes after it, or a proof that does not verify
    proven,    // the App proved its identity; the acknowledgement is ready to send
  };

  Outcome outcome = Outcome::needMore;
  // When proven: the App's 32-byte device identity, the name it announced (or the default) and
  // the encoded acknowledgement.
  Bytes identity;
  std::string displayName;
  Bytes acknowledgementFrame;

  // Appends `received` to `buffer` and takes the next step. The proof must be the only thing in
  // the buffer; `challenge` and `routeID` are what the helper sent (none: refused).
  static CableIdentityProofStep read(Bytes& buffer, ByteView received,
                                     const std::optional<CableDeviceIdentityControl::Challenge>& challenge,
                                     const std::optional<Uuid>& routeID);
};

}  // namespace lq
