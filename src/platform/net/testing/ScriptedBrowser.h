#pragma once
// A browser whose states and result sets the test scripts. Reports are posted to the queue
// given to start() (a virtual queue in tests), or run inline before start.

#include <mutex>
#include <vector>

#include "platform/net/Browser.h"
#include "platform/net/testing/ScriptedDelivery.h"

namespace lq::net::testing {

class ScriptedBrowser final : public Browser, public ScriptedDelivery {
 public:
  explicit ScriptedBrowser(BrowseDescriptor descriptor = {}, Parameters parameters = {})
      : descriptor_(std::move(descriptor)), parameters_(std::move(parameters)) {}

  void setStateHandler(StateHandler handler) override;
  void setResultsHandler(ResultsHandler handler) override;
  void start(std::shared_ptr<SerialQueue> queue) override;
  void cancel() override;

  // Script.
  void moveTo(BrowserState state);
  void deliver(std::vector<BrowseResult> results);

  // Records.
  const BrowseDescriptor& descriptor() const { return descriptor_; }
  const Parameters& parameters() const { return parameters_; }
  bool isCancelled() const;
  bool hasHandlers() const;

 private:
  const BrowseDescriptor descriptor_;
  const Parameters parameters_;
  bool cancelled_ = false;
  StateHandler stateHandler_;
  ResultsHandler resultsHandler_;
};

}  // namespace lq::net::testing
