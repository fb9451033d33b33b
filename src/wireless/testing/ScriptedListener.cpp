#include "wireless/testing/ScriptedListener.h"

namespace lq::testing {

using Kind = net::ListenerState::Kind;

ScriptedListener::ScriptedListener(net::ListenerConfiguration configuration, std::uint16_t port)
    : configuration_(std::move(configuration)), port_(port) {}

void ScriptedListener::setStateHandler(StateHandler handler) {
  std::lock_guard lock(mutex_);
  stateHandler_ = std::move(handler);
}

void ScriptedListener::setNewConnectionHandler(NewConnectionHandler handler) {
  std::lock_guard lock(mutex_);
  connectionHandler_ = std::move(handler);
}

void ScriptedListener::start(std::shared_ptr<SerialQueue> queue) { bind(std::move(queue)); }

void ScriptedListener::cancel() { moveTo(net::ListenerState::cancelled()); }

net::ListenerState ScriptedListener::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::optional<std::uint16_t> ScriptedListener::port() const {
  std::lock_guard lock(mutex_);
  if (state_.kind == Kind::cancelled) return std::nullopt;
  return port_;
}

void ScriptedListener::moveTo(net::ListenerState state) {
  StateHandler handler;
  std::unique_ptr<net::ServiceRegistration> withdrawn;
  bool advertise = false;
  {
    std::lock_guard lock(mutex_);
    if (state_.kind == Kind::cancelled) return;
    state_ = state;
    handler = stateHandler_;
    if (state.kind == Kind::cancelled) {
      stateHandler_ = nullptr;
      connectionHandler_ = nullptr;
      withdrawn = std::move(registration_);
    }
    advertise = state.kind == Kind::ready && !registration_ && configuration_.service && configuration_.advertiser;
  }
  if (advertise) {
    auto registration = configuration_.advertiser->advertise(*configuration_.service, port_, nullptr, nullptr);
    std::lock_guard lock(mutex_);
    registration_ = std::move(registration);
  }
  withdrawn.reset();
  if (handler) post([handler, state] { handler(state); });
}

bool ScriptedListener::deliver(std::shared_ptr<net::Connection> connection) {
  NewConnectionHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = connectionHandler_;
  }
  if (!handler) return false;
  post([handler, connection] { handler(connection); });
  return true;
}

bool ScriptedListener::isCancelled() const {
  std::lock_guard lock(mutex_);
  return state_.kind == Kind::cancelled;
}

bool ScriptedListener::hasNewConnectionHandler() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(connectionHandler_);
}

bool ScriptedListener::hasStateHandler() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(stateHandler_);
}

net::ListenerOrError ScriptedListenerFactory::make(net::ListenerConfiguration configuration) {
  std::lock_guard lock(mutex_);
  if (failures_ > 0 && failure_) {
    --failures_;
    return *failure_;
  }
  auto listener = std::make_shared<ScriptedListener>(std::move(configuration), nextPort_++);
  listeners_.push_back(listener);
  return std::shared_ptr<net::Listener>(listener);
}

void ScriptedListenerFactory::failNext(net::NetError error, int count) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
  failures_ = count;
}

std::size_t ScriptedListenerFactory::madeCount() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

std::vector<std::shared_ptr<ScriptedListener>> ScriptedListenerFactory::listeners() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<ScriptedListener>> out;
  for (const auto& weak : listeners_)
    if (auto listener = weak.lock()) out.push_back(std::move(listener));
  return out;
}

std::vector<std::shared_ptr<ScriptedListener>> ScriptedListenerFactory::live() const {
  std::vector<std::shared_ptr<ScriptedListener>> out;
  for (auto& l : listeners())
    if (!l->isCancelled()) out.push_back(l);
  return out;
}

}  // namespace lq::testing
