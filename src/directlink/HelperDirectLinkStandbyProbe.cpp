#include "directlink/HelperDirectLinkStandbyProbe.h"

#include <cassert>

#include "directlink/CableIdentityProofStep.h"

namespace lq {

using Control = CableDeviceIdentityControl;
using Phase = HelperDirectLinkStandbyProbe::Phase;

CableNonceSource systemCableNonceSource() {
  return []() -> CableDeviceIdentityResult<Bytes> {
    auto nonce = Control::freshNonce();
    if (!nonce) return nonce.error();
    return Bytes(nonce->begin(), nonce->end());
  };
}

std::shared_ptr<HelperDirectLinkStandbyProbe> HelperDirectLinkStandbyProbe::make(
    std::string endpointKey, std::shared_ptr<net::Connection> connection, net::Interface requiredInterface,
    Callbacks callbacks, CableNonceSource freshNonce) {
  return std::make_shared<HelperDirectLinkStandbyProbe>(Private{}, std::move(endpointKey), std::move(connection),
                                                        std::move(requiredInterface), std::move(callbacks),
                                                        std::move(freshNonce));
}

HelperDirectLinkStandbyProbe::HelperDirectLinkStandbyProbe(Private, std::string endpointKey,
                                                           std::shared_ptr<net::Connection> connection,
                                                           net::Interface requiredInterface, Callbacks callbacks,
                                                           CableNonceSource freshNonce)
    : endpointKey_(std::move(endpointKey)),
      connection_(std::move(connection)),
      requiredInterface_(std::move(requiredInterface)),
      callbacks_(std::move(callbacks)),
      freshNonce_(std::move(freshNonce)) {}

void HelperDirectLinkStandbyProbe::start(std::shared_ptr<SerialQueue> queue) {
  if (queue_) return;
  queue_ = std::move(queue);
  std::weak_ptr<HelperDirectLinkStandbyProbe> weak = shared_from_this();
  connection_->setStateHandler([weak](const net::ConnectionState& state) {
    if (auto self = weak.lock()) self->handleState(state);
  });
  connection_->setPathUpdateHandler([weak](const net::Path& path) {
    if (auto self = weak.lock()) self->handlePath(path);
  });
  connection_->start(queue_);
}

bool HelperDirectLinkStandbyProbe::routeValid(const std::optional<net::Path>& path) const {
  return callbacks_.routeIsValid && callbacks_.routeIsValid(path, requiredInterface_.name);
}

void HelperDirectLinkStandbyProbe::handleState(const net::ConnectionState& state) {
  assert(queue_->isCurrent());
  if (stopped_) return;
  using Kind = net::ConnectionState::Kind;
  switch (state.kind) {
    case Kind::setup:
    case Kind::preparing: return;
    case Kind::waiting:
      // Waiting before it was ever ready has no deadline of its own.
      if (lifecycle_.phase != Phase::establishing) stop();
      return;
    case Kind::failed:
    case Kind::cancelled: stop(); return;
    case Kind::ready: {
      if (lifecycle_.phase == Phase::stopped) return;
      bool valid = routeValid(connection_->currentPath());
      if (!valid) {
        stop();
      } else if (lifecycle_.phase == Phase::establishing) {
        lifecycle_.phase = Phase::proving;
        beginProof();
      }
      return;
    }
  }
  stop();
}

void HelperDirectLinkStandbyProbe::handlePath(const net::Path& path) {
  assert(queue_->isCurrent());
  if (ended()) return;
  if (lifecycle_.phase != Phase::proving && lifecycle_.phase != Phase::acknowledging &&
      lifecycle_.phase != Phase::authenticated)
    return;
  if (!routeValid(path)) stop();
}

void HelperDirectLinkStandbyProbe::beginProof() {
  if (routeID_ || !queue_) return;
  Uuid route = Uuid::random();
  auto nonce = freshNonce_();
  if (!nonce) return stop();
  auto challenge = Control::Challenge::make(route, *nonce);
  if (!challenge) return stop();
  routeID_ = route;
  challenge_ = *challenge;
  std::weak_ptr<HelperDirectLinkStandbyProbe> weak = shared_from_this();
  timeout_ = queue_->asyncAfter(proofTimeout, [weak] {
    if (auto self = weak.lock()) self->stop();
  });
  auto frame = Control::encode(*challenge_);
  if (!frame) return stop();
  connection_->send(std::move(*frame), [weak](std::optional<net::NetError> error) {
    auto self = weak.lock();
    if (!self) return;
    if (error) return self->stop();
    if (!self->ended()) self->receiveProof();
  });
}

void HelperDirectLinkStandbyProbe::receiveProof() {
  std::weak_ptr<HelperDirectLinkStandbyProbe> weak = shared_from_this();
  connection_->receive(1, proofReadLength, [weak](net::ReceiveResult result) {
    if (auto self = weak.lock()) self->proofReceived(result);
  });
}

void HelperDirectLinkStandbyProbe::proofReceived(const net::ReceiveResult& result) {
  if (ended()) return;
  if (result.error || result.isComplete) return stop();
  auto step = CableIdentityProofStep::read(buffer_, result.content ? ByteView(*result.content) : ByteView{}, challenge_,
                                           routeID_);
  switch (step.outcome) {
    case CableIdentityProofStep::Outcome::needMore:
      if (!ended()) receiveProof();
      return;
    case CableIdentityProofStep::Outcome::refused: return stop();
    case CableIdentityProofStep::Outcome::proven: break;
  }
  if (lifecycle_.phase != Phase::proving) return stop();
  lifecycle_.phase = Phase::acknowledging;
  deviceIdentityID_ = step.identity;
  if (timeout_) timeout_->cancel();
  timeout_.reset();
  if (callbacks_.didAuthenticate) (void)callbacks_.didAuthenticate(*routeID_, *deviceIdentityID_, step.displayName);
  if (ended()) return;
  std::weak_ptr<HelperDirectLinkStandbyProbe> weak = shared_from_this();
  connection_->send(std::move(step.acknowledgementFrame), [weak](std::optional<net::NetError> error) {
    if (auto self = weak.lock()) self->acknowledgementWritten(error);
  });
}

void HelperDirectLinkStandbyProbe::acknowledgementWritten(const std::optional<net::NetError>& error) {
  if (ended()) return;
  if (error || !routeValid(connection_->currentPath())) return stop();
  if (lifecycle_.phase != Phase::acknowledging) return stop();
  lifecycle_.phase = Phase::authenticated;
  standbyAdmissionReady_ = true;
  if (callbacks_.readyForPromotion) callbacks_.readyForPromotion(*this);
}

bool HelperDirectLinkStandbyProbe::isReadyForPromotion() const {
  return !stopped_ && !transferred_ && standbyAdmissionReady_ && lifecycle_.phase == Phase::authenticated &&
         deviceIdentityID_ && routeID_ && connection_->state().kind == net::ConnectionState::Kind::ready;
}

std::optional<HelperDirectLinkStandbyProbe::Lease> HelperDirectLinkStandbyProbe::takeConnection() {
  if (!isReadyForPromotion()) return std::nullopt;
  if (!routeValid(connection_->currentPath())) {
    stop();
    return std::nullopt;
  }
  transferred_ = true;
  if (timeout_) timeout_->cancel();
  timeout_.reset();
  removeHandlers();
  return Lease{endpointKey_, connection_, requiredInterface_, *routeID_, *deviceIdentityID_};
}

void HelperDirectLinkStandbyProbe::stop() {
  if (ended()) return;
  lifecycle_.phase = Phase::stopped;
  stopped_ = true;
  if (timeout_) timeout_->cancel();
  timeout_.reset();
  removeHandlers();
  connection_->cancel();
  if (callbacks_.didStop) callbacks_.didStop(*this, routeID_, deviceIdentityID_);
}

void HelperDirectLinkStandbyProbe::removeHandlers() {
  connection_->setStateHandler(nullptr);
  connection_->setPathUpdateHandler(nullptr);
}

}  // namespace lq
