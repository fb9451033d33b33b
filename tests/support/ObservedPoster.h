#pragma once
// A poster for end-to-end tests and benchmarks: it hands every event to a recording event
// system and lets a waiting thread know, optionally calling a hook first (a benchmark stamps
// the time there). And the helper's event sink built over any poster, the way the shell builds
// it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "input/CGEventInputSink.h"
#include "platform/events/testing/RecordingEventSystem.h"
#include "platform/workspace/LinuxWorkspace.h"

namespace lq::testing {

class ObservedPoster final : public events::Poster {
 public:
  using Hook = std::function<void(const events::Event&)>;

  explicit ObservedPoster(std::shared_ptr<events::testing::RecordingEventSystem> recording)
      : recording_(std::move(recording)) {}

  void post(const events::Event& event) override {
    if (hook_) hook_(event);
    recording_->post(event);
    notify();
  }
  void postToProcess(const events::Event& event, events::ProcessId pid) override {
    if (hook_) hook_(event);
    recording_->postToProcess(event, pid);
    notify();
  }
  bool canPost(const events::Event& event) override { return recording_->canPost(event); }
  bool hasPostEventAccess() override { return recording_->hasPostEventAccess(); }

  // Set before events flow.
  void setHook(Hook hook) { hook_ = std::move(hook); }

  // The posted events once there are at least `count`, or what there is after the time-out.
  std::vector<events::testing::PostedEvent> waitForPosted(std::size_t count,
                                                          std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return recording_->postedCount() >= count; });
    return recording_->posted();
  }

  const std::shared_ptr<events::testing::RecordingEventSystem>& recording() const { return recording_; }

 private:
  void notify() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }

  std::shared_ptr<events::testing::RecordingEventSystem> recording_;
  Hook hook_;
  std::mutex mutex_;
  std::condition_variable changed_;
};

// The helper's event sink over `platform`, with the user's system shortcuts as Linux reports
// them.
inline std::shared_ptr<CGEventInputSink> makeEventSink(const CGEventInputSink::Platform& platform,
                                                       std::shared_ptr<SupportDiagnostics> diagnostics) {
  auto shortcuts = std::make_shared<MacSystemShortcutProvider>(
      MacSystemShortcutProvider::symbolicHotKeys(std::make_shared<workspace::LinuxPreferencesReader>()));
  return std::make_shared<CGEventInputSink>(CGEventInputSink::defaultEffects(platform), std::move(shortcuts),
                                            std::move(diagnostics));
}

}  // namespace lq::testing
