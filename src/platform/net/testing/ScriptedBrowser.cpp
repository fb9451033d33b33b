#include "platform/net/testing/ScriptedBrowser.h"

namespace lq::net::testing {

void ScriptedBrowser::setStateHandler(StateHandler handler) {
  std::lock_guard lock(mutex_);
  stateHandler_ = std::move(handler);
}

void ScriptedBrowser::setResultsHandler(ResultsHandler handler) {
  std::lock_guard lock(mutex_);
  resultsHandler_ = std::move(handler);
}

void ScriptedBrowser::start(std::shared_ptr<SerialQueue> queue) { bind(std::move(queue)); }

void ScriptedBrowser::cancel() {
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
  }
  moveTo({BrowserState::Kind::cancelled, std::nullopt});
  std::lock_guard lock(mutex_);
  cancelled_ = true;
}

void ScriptedBrowser::moveTo(BrowserState state) {
  StateHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    handler = stateHandler_;
  }
  if (handler) post([handler, state] { handler(state); });
}

void ScriptedBrowser::deliver(std::vector<BrowseResult> results) {
  ResultsHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    handler = resultsHandler_;
  }
  if (handler) post([handler, results = std::move(results)] { handler(results); });
}

bool ScriptedBrowser::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool ScriptedBrowser::hasHandlers() const {
  std::lock_guard lock(mutex_);
  return stateHandler_ || resultsHandler_;
}

}  // namespace lq::net::testing
