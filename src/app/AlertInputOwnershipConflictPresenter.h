#pragma once
// The input-ownership conflict alert on the toolkit-neutral alert presenter: critical,
// "conflictTitle", "conflictMessage" naming the other owner and this helper, one "quit"
// button, in the current language. Main thread.

#include <memory>

#include "input/HelperInputOwnershipLock.h"
#include "platform/ui/Alert.h"

namespace lq {

class AlertInputOwnershipConflictPresenter final : public HelperInputOwnershipConflictPresenting {
 public:
  explicit AlertInputOwnershipConflictPresenter(std::shared_ptr<ui::AlertPresenter> alerts)
      : alerts_(std::move(alerts)) {}
  void presentInputOwnershipConflict(const std::string& ownerText, const std::string& displayName) override;

 private:
  std::shared_ptr<ui::AlertPresenter> alerts_;
};

}  // namespace lq
