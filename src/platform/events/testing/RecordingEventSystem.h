#pragma once
// The event stand-in for tests and benchmarks: keeps every posted event with its target,
// answers the cursor location, the displays and the post-event permission as scripted.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/events/Cursor.h"
#include "platform/events/Displays.h"
#include "platform/events/Poster.h"

namespace lq::events::testing {

struct PostedEvent {
  Event event;
  std::optional<ProcessId> process;  // absent: posted to the HID event tap
  bool operator==(const PostedEvent&) const = default;
};

// Thread-safe. Starts with the permission granted, the cursor at (0, 0) and one 1920 x 1080
// display at the origin.
class RecordingEventSystem final : public Poster, public Cursor, public Displays {
 public:
  RecordingEventSystem();

  void post(const Event& event) override;
  void postToProcess(const Event& event, ProcessId pid) override;
  bool canPost(const Event& event) override;
  bool hasPostEventAccess() override;
  std::optional<Point> location() override;
  DisplayList onlineDisplays() override;
  DisplayList activeDisplays() override;

  void setPostEventAccess(bool granted);
  // Decides canPost(); by default every event can be posted. Posted events are recorded
  // either way, so a test sees an event that should not have been posted.
  void setCanPost(std::function<bool(const Event&)> canPost);
  void setCursorLocation(std::optional<Point> location);
  // When set, a mouse event posted to the HID tap moves the cursor to the event's location,
  // as the real display does.
  void setCursorFollowsPostedMouseEvents(bool follows);
  // Sets both lists.
  void setDisplays(const DisplayList& displays);
  void setDisplays(const DisplayList& online, const DisplayList& active);
  // When unset, posts are only counted (benchmarks).
  void setKeepsEvents(bool keeps);

  std::vector<PostedEvent> posted() const;
  std::vector<Event> postedEvents() const;
  std::size_t postedCount() const;
  // Forgets the posted events (not the count of location reads).
  void clearPosted();
  // How often the cursor location was read.
  std::size_t locationReads() const;

 private:
  void record(const Event& event, std::optional<ProcessId> process);

  mutable std::mutex mutex_;
  bool access_ = true;
  std::function<bool(const Event&)> canPost_;
  std::optional<Point> cursor_ = Point{};
  bool follows_ = false;
  bool keeps_ = true;
  DisplayList online_;
  DisplayList active_;
  std::vector<PostedEvent> posted_;
  std::size_t postedCount_ = 0;
  std::size_t locationReads_ = 0;
};

}  // namespace lq::events::testing
