#include "platform/net/NetworkChanges.h"

#include "platform/net/detail/InterfaceMonitor.h"

namespace lq::net {
namespace {

class MonitorObservation final : public NetworkChangeObservation {
 public:
  MonitorObservation(std::shared_ptr<detail::InterfaceMonitor> monitor, detail::InterfaceMonitor::Token token)
      : monitor_(std::move(monitor)), token_(token) {}
  ~MonitorObservation() override { monitor_->unsubscribe(token_); }

 private:
  std::shared_ptr<detail::InterfaceMonitor> monitor_;
  detail::InterfaceMonitor::Token token_;
};

}  // namespace

std::unique_ptr<NetworkChangeObservation> observeNetworkChanges(std::function<void()> onChange) {
  auto monitor = detail::InterfaceMonitor::forCurrentNamespace();
  if (!monitor) return nullptr;
  auto token = monitor->subscribe(std::move(onChange));
  return std::make_unique<MonitorObservation>(std::move(monitor), token);
}

}  // namespace lq::net
