#include "pairing/HelperCablePairingListenerLifecycle.h"

namespace lq {

void HelperCablePairingListenerLifecycle::verifiedCableDidConnect(const Uuid& generation) {
  if (cableGenerationID_) return;
  cableGenerationID_ = generation;
  listener_->start();
}

void HelperCablePairingListenerLifecycle::verifiedCableDidDisconnect(const Uuid& generation) {
  if (cableGenerationID_ == generation) deactivate();
}

void HelperCablePairingListenerLifecycle::deactivate() {
  if (!cableGenerationID_) return;
  cableGenerationID_.reset();
  listener_->stop();
  if (onDeactivated_) onDeactivated_();
}

}  // namespace lq
