#pragma once
// Runs the cable-assisted pairing listener for one verified cable generation: it starts with
// the first verified cable and stops when that cable goes, the computer sleeps or the helper
// quits. A verified cable of a new generation while one is remembered changes nothing; after a
// deactivation the next verified cable starts the listener again. Main thread only.

#include <functional>
#include <memory>
#include <optional>

#include "pairing/NetworkCableAssistedPairingListener.h"
#include "platform/Uuid.h"

namespace lq {

class HelperCablePairingListenerLifecycle {
 public:
  explicit HelperCablePairingListenerLifecycle(std::shared_ptr<HelperCablePairingListening> listener)
      : listener_(std::move(listener)) {}

  // Called after the listener has been stopped by deactivate(); the shell cancels a running
  // cable-assisted ceremony there.
  void setOnDeactivated(std::function<void()> handler) { onDeactivated_ = std::move(handler); }

  // Remembers `generation` and starts the listener, unless a generation is remembered already.
  void verifiedCableDidConnect(const Uuid& generation);
  // deactivate() when `generation` is the remembered one; nothing otherwise.
  void verifiedCableDidDisconnect(const Uuid& generation);
  // When a generation is remembered: forgets it, stops the listener, calls the handler.
  // Nothing otherwise.
  void deactivate();

  const std::optional<Uuid>& cableGenerationID() const { return cableGenerationID_; }

 private:
  const std::shared_ptr<HelperCablePairingListening> listener_;
  std::optional<Uuid> cableGenerationID_;
  std::function<void()> onDeactivated_;
};

}  // namespace lq
