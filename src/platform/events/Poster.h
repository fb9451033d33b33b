#pragma once
// Delivering input events to the display, and the permission to do so.

#include <cstdint>

#include "platform/events/Event.h"

namespace lq::events {

using ProcessId = std::int32_t;

// Posts events as if they came from the input hardware (the HID event tap), or to one
// process. Posting has no result, like the window server's own call: an event the display
// cannot take is dropped (and logged by the implementation); a lost permission shows in
// hasPostEventAccess().
//
// Thread-safe: the event sink posts from whichever thread holds the input engine's lock, the
// permission poll asks from the main thread. Implementations call nothing back.
class Poster {
 public:
  Poster() = default;
  Poster(const Poster&) = delete;
  Poster& operator=(const Poster&) = delete;
  virtual ~Poster() = default;

  // Posts to the HID event tap: the event reaches whatever window the pointer or the keyboard
  // focus selects, as real input would.
  virtual void post(const Event& event) = 0;
  // Posts to the process `pid` only; dropped when the event cannot reach that process.
  virtual void postToProcess(const Event& event, ProcessId pid) = 0;
  // Whether the display can deliver the event as it is meant: false for a key event it cannot
  // reproduce (a key or a modifier it does not have), which post() would drop. Pointer, button
  // and scroll events are always deliverable. Callers ask before they post a shortcut, so that
  // none of its keys is posted when one of them cannot be.
  virtual bool canPost(const Event& event) = 0;
  // Whether events may be posted at all (the post-event permission). Cheap enough for a
  // once-a-second poll and for every sink call.
  virtual bool hasPostEventAccess() = 0;
};

}  // namespace lq::events
