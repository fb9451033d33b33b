#pragma once
// The stage timer of a pairing session: one armed stage at a time. Arming a stage or ending
// the timer raises the generation, and an action runs only if the generation it was armed
// with is still current, so a superseded timer never fires.
//
// Confined to the session's queue: arm() and end() run there, and so do the actions.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/SerialQueue.h"

namespace lq {

// Seconds allowed per stage; every session is built with the defaults.
struct PairingSessionTimeouts {
  double hello = 15;
  double confirmation = 120;
  double commit = 15;
};

enum class PairingTimeoutStage { hello, confirmation, commit };

class PairingStageDeadline : public std::enable_shared_from_this<PairingStageDeadline> {
 public:
  static std::shared_ptr<PairingStageDeadline> make(std::shared_ptr<SerialQueue> queue,
                                                    PairingSessionTimeouts timeouts = {});

  PairingStageDeadline(const PairingStageDeadline&) = delete;
  PairingStageDeadline& operator=(const PairingStageDeadline&) = delete;
  ~PairingStageDeadline();

  // Replaces the armed stage. The delay is the stage's timeout, shortened to `limitSeconds`
  // when that is sooner, and at least 1 ms (a limit already passed fires after 1 ms). The
  // action runs on the queue unless the timer is re-armed, ended or gone first.
  void arm(PairingTimeoutStage stage, std::optional<double> limitSeconds, std::function<void()> fire);
  // No armed action runs any more.
  void end();

  std::uint64_t generation() const { return generation_; }
  // The delay arm() uses.
  static SerialQueue::Delay delay(const PairingSessionTimeouts& timeouts, PairingTimeoutStage stage,
                                  std::optional<double> limitSeconds);

 private:
  PairingStageDeadline(std::shared_ptr<SerialQueue> queue, PairingSessionTimeouts timeouts);

  std::shared_ptr<SerialQueue> queue_;
  PairingSessionTimeouts timeouts_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<WorkItem> pending_;
};

}  // namespace lq
