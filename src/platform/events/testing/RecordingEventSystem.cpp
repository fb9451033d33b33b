#include "platform/events/testing/RecordingEventSystem.h"

namespace lq::events::testing {

namespace {
bool isMouseLocationEvent(EventType type) {
  switch (type) {
    case EventType::leftMouseDown:
    case EventType::leftMouseUp:
    case EventType::rightMouseDown:
    case EventType::rightMouseUp:
    case EventType::mouseMoved:
    case EventType::leftMouseDragged:
    case EventType::rightMouseDragged: return true;
    default: return false;
  }
}
}  // namespace

RecordingEventSystem::RecordingEventSystem()
    : online_(std::vector<Rect>{makeRect(0, 0, 1920, 1080)}), active_(std::vector<Rect>{makeRect(0, 0, 1920, 1080)}) {}

void RecordingEventSystem::record(const Event& event, std::optional<ProcessId> process) {
  std::lock_guard lock(mutex_);
  ++postedCount_;
  if (keeps_) posted_.push_back(PostedEvent{event, process});
  if (follows_ && !process && isMouseLocationEvent(event.type())) cursor_ = event.location();
}

void RecordingEventSystem::post(const Event& event) { record(event, std::nullopt); }
void RecordingEventSystem::postToProcess(const Event& event, ProcessId pid) { record(event, pid); }

bool RecordingEventSystem::canPost(const Event& event) {
  std::function<bool(const Event&)> canPost;
  {
    std::lock_guard lock(mutex_);
    canPost = canPost_;
  }
  return !canPost || canPost(event);
}

void RecordingEventSystem::setCanPost(std::function<bool(const Event&)> canPost) {
  std::lock_guard lock(mutex_);
  canPost_ = std::move(canPost);
}

bool RecordingEventSystem::hasPostEventAccess() {
  std::lock_guard lock(mutex_);
  return access_;
}

std::optional<Point> RecordingEventSystem::location() {
  std::lock_guard lock(mutex_);
  ++locationReads_;
  return cursor_;
}

DisplayList RecordingEventSystem::onlineDisplays() {
  std::lock_guard lock(mutex_);
  return online_;
}

DisplayList RecordingEventSystem::activeDisplays() {
  std::lock_guard lock(mutex_);
  return active_;
}

void RecordingEventSystem::setPostEventAccess(bool granted) {
  std::lock_guard lock(mutex_);
  access_ = granted;
}

void RecordingEventSystem::setCursorLocation(std::optional<Point> location) {
  std::lock_guard lock(mutex_);
  cursor_ = location;
}

void RecordingEventSystem::setCursorFollowsPostedMouseEvents(bool follows) {
  std::lock_guard lock(mutex_);
  follows_ = follows;
}

void RecordingEventSystem::setDisplays(const DisplayList& displays) { setDisplays(displays, displays); }

void RecordingEventSystem::setDisplays(const DisplayList& online, const DisplayList& active) {
  std::lock_guard lock(mutex_);
  online_ = online;
  active_ = active;
}

void RecordingEventSystem::setKeepsEvents(bool keeps) {
  std::lock_guard lock(mutex_);
  keeps_ = keeps;
}

std::vector<PostedEvent> RecordingEventSystem::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

std::vector<Event> RecordingEventSystem::postedEvents() const {
  std::lock_guard lock(mutex_);
  std::vector<Event> events;
  events.reserve(posted_.size());
  for (const PostedEvent& p : posted_) events.push_back(p.event);
  return events;
}

std::size_t RecordingEventSystem::postedCount() const {
  std::lock_guard lock(mutex_);
  return postedCount_;
}

void RecordingEventSystem::clearPosted() {
  std::lock_guard lock(mutex_);
  posted_.clear();
}

std::size_t RecordingEventSystem::locationReads() const {
  std::lock_guard lock(mutex_);
  return locationReads_;
}

}  // namespace lq::events::testing
