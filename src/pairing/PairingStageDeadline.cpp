#include "pairing/PairingStageDeadline.h"

#include <cassert>
#include <cmath>

namespace lq {

std::shared_ptr<PairingStageDeadline> PairingStageDeadline::make(std::shared_ptr<SerialQueue> queue,
                                                                 PairingSessionTimeouts timeouts) {
  return std::shared_ptr<PairingStageDeadline>(new PairingStageDeadline(std::move(queue), timeouts));
}

PairingStageDeadline::PairingStageDeadline(std::shared_ptr<SerialQueue> queue, PairingSessionTimeouts timeouts)
    : queue_(std::move(queue)), timeouts_(timeouts) {}

PairingStageDeadline::~PairingStageDeadline() {
  if (pending_) pending_->cancel();
}

SerialQueue::Delay PairingStageDeadline::delay(const PairingSessionTimeouts& timeouts, PairingTimeoutStage stage,
                                               std::optional<double> limitSeconds) {
  double base = timeouts.hello;
  switch (stage) {
    case PairingTimeoutStage::hello: base = timeouts.hello; break;
    case PairingTimeoutStage::confirmation: base = timeouts.confirmation; break;
    case PairingTimeoutStage::commit: base = timeouts.commit; break;
  }
  constexpr double kShortest = 0.001;
  double seconds = limitSeconds.value_or(base);
  if (!(seconds < base)) seconds = base;            // also a limit that is not a number
  if (!(seconds > kShortest)) seconds = kShortest;  // also a base that is not a number
  return SerialQueue::Delay(static_cast<SerialQueue::Delay::rep>(std::llround(seconds * 1e6)));
}

void PairingStageDeadline::arm(PairingTimeoutStage stage, std::optional<double> limitSeconds,
                               std::function<void()> fire) {
  assert(queue_->isCurrent());
  end();
  const std::uint64_t armed = generation_;
  pending_ = queue_->asyncAfter(delay(timeouts_, stage, limitSeconds),
                                [weak = weak_from_this(), armed, fire = std::move(fire)] {
                                  auto self = weak.lock();
                                  if (!self || self->generation_ != armed) return;
                                  self->pending_.reset();
                                  fire();
                                });
}

void PairingStageDeadline::end() {
  assert(queue_->isCurrent());
  ++generation_;
  if (pending_) {
    pending_->cancel();
    pending_.reset();
  }
}

}  // namespace lq
