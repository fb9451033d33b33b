#include "devices/HelperWirelessServiceLifecycle.h"

#include <cassert>

#include "platform/MainQueue.h"

namespace lq {

using Kind = WirelessRuntimeDiagnosticEvent::Kind;

std::shared_ptr<HelperWirelessServiceLifecycle> HelperWirelessServiceLifecycle::make(
    std::shared_ptr<HelperWirelessServiceRuntime> runtime, DiagnosticHandler diagnostic,
    std::shared_ptr<SerialQueue> mainQueue) {
  auto lifecycle = std::make_shared<HelperWirelessServiceLifecycle>(
      Private{}, std::move(runtime), std::move(diagnostic), mainQueue ? std::move(mainQueue) : MainQueue::shared());
  std::weak_ptr<HelperWirelessServiceLifecycle> weak = lifecycle;
  lifecycle->runtime_->setOnFailure([weak](const HelperWirelessRuntimeFailure& failure) {
    if (auto self = weak.lock()) self->onMain([failure](auto& lifecycle) { lifecycle.serviceFailed(failure); });
  });
  lifecycle->runtime_->setOnPairingListenerFailure([weak](const HelperWirelessRuntimeFailure&) {
    if (auto self = weak.lock()) self->onMain([](auto& lifecycle) { lifecycle.pairingListenerFailed(); });
  });
  return lifecycle;
}

HelperWirelessServiceLifecycle::HelperWirelessServiceLifecycle(Private,
                                                               std::shared_ptr<HelperWirelessServiceRuntime> runtime,
                                                               DiagnosticHandler diagnostic,
                                                               std::shared_ptr<SerialQueue> mainQueue)
    : runtime_(std::move(runtime)), diagnostic_(std::move(diagnostic)), mainQueue_(std::move(mainQueue)) {}

const HelperWirelessServiceConfiguration& HelperWirelessServiceLifecycle::configuration() {
  static const HelperWirelessServiceConfiguration value;
  return value;
}

void HelperWirelessServiceLifecycle::emit(Kind kind) {
  if (diagnostic_) diagnostic_(WirelessRuntimeDiagnosticEvent(kind));
}

void HelperWirelessServiceLifecycle::onMain(std::function<void(HelperWirelessServiceLifecycle&)> work) {
  if (mainQueue_->isCurrent()) {
    work(*this);
    return;
  }
  mainQueue_->async([weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

void HelperWirelessServiceLifecycle::start() {
  assert(mainQueue_->isCurrent());
  emit(Kind::listenerStartRequested);
  runtime_->start(configuration(), true);
}

void HelperWirelessServiceLifecycle::stop() {
  assert(mainQueue_->isCurrent());
  runtime_->stop();
  emit(Kind::listenerStopped);
}

void HelperWirelessServiceLifecycle::setPairingWindowActive(bool active) {
  assert(mainQueue_->isCurrent());
  runtime_->setPairingWindowActive(active, configuration());
}

void HelperWirelessServiceLifecycle::setOnServiceFailure(ServiceFailureHandler handler) {
  onServiceFailure_ = std::move(handler);
}

void HelperWirelessServiceLifecycle::setOnPairingListenerFailure(PairingListenerFailureHandler handler) {
  onPairingListenerFailure_ = std::move(handler);
}

// The input listener failed and the runtime does not make it again: nothing listens any more,
// so the whole runtime stops and the coordinator hears of it (the menu must not say on).
void HelperWirelessServiceLifecycle::serviceFailed(const HelperWirelessRuntimeFailure& failure) {
  emit(Kind::listenerFailed);
  runtime_->stop();
  if (auto handler = onServiceFailure_) handler(failure);
}

// Only the pairing window is concerned: the input listener keeps serving trusted Apps.
void HelperWirelessServiceLifecycle::pairingListenerFailed() {
  emit(Kind::listenerFailed);
  if (auto handler = onPairingListenerFailure_) handler();
}

void HelperWirelessServiceLifecycle::observeNetworkChanges(const NetworkChangeSource& source,
                                                           std::function<void()> handler) {
  assert(mainQueue_->isCurrent());
  onNetworkChange_ = std::move(handler);
  networkObservation_.reset();
  if (!source) return;
  std::weak_ptr<HelperWirelessServiceLifecycle> weak = weak_from_this();
  std::weak_ptr<SerialQueue> mainQueue = mainQueue_;
  networkObservation_ = source([weak, mainQueue] {
    auto queue = mainQueue.lock();
    if (!queue) return;
    queue->async([weak] {
      auto self = weak.lock();
      if (!self) return;
      if (auto handler = self->onNetworkChange_) handler();
    });
  });
}

}  // namespace lq
