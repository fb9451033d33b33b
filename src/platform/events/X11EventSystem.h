#pragma once
// The event stand-in on X11: XTest posts pointer moves, buttons, wheel clicks and keys;
// XQueryPointer reads the cursor; XRandR lists the monitors; the post-event permission is
// "the display opens and offers XTEST".
//
// Coordinates: global coordinates have their origin at the top-left corner of the main
// display, the primary XRandR monitor (else the monitor at the root window's origin, else the
// first listed), so a root-window point (rx, ry) is (rx - mainX, ry - mainY) globally. The
// main display's origin is refreshed by every monitor query (the event sink lists the
// displays for every pointer move); points convert both ways with the same origin, so a
// location read and posted back lands where it was read. Only the display's default screen is
// used.
//
// Fractions: X positions are whole pixels. A posted location is truncated towards minus
// infinity, and while the pointer stays where the last posted location put it, the cursor
// reads back as that fractional location, so small relative moves add up as they would on a
// display with fractional positions.
//
// Scrolling: X has no pixel scrolling. Per axis, the pixels since the scroll gesture began
// (phase began) add up, and the wheel has clicked as often as the nearest whole number of
// kPixelsPerWheelClick in them (buttons 4 up, 5 down, 6 left, 7 right): the first click comes
// after half that distance, the next ones every full distance, however the deltas are cut.
// 40 pixels a click is about what one click scrolls in GTK and Qt applications (three lines
// of text). Line deltas are one click per line.
//
// Keys: through x11KeyTable(); modifier keys change state by their flags-changed events. X has
// no Fn: a key event that carries it (the window server's own shortcuts, such as Fn + F11 for
// Show Desktop, which would toggle full screen here) cannot be reproduced and is dropped (with a
// log line) rather than posted as a different shortcut; canPost() says so beforehand. Click
// counts have no X equivalent: applications tell double clicks by timing, which posting in real
// time keeps.
//
// Posting to a process reaches it only when it owns the window with the keyboard focus (by
// _NET_WM_PID); otherwise the event is dropped, except a release of a key or button this
// object holds, which is posted wherever the focus is so nothing stays pressed.
//
// Threading: one private Xlib connection, used only under this object's mutex, from any
// thread (the input engine's lock holder, the health monitor's queue, the permission poll);
// nothing is called back under it. XInitThreads is not needed for a connection no other code
// touches. Protocol errors on this connection are logged, never fatal; a lost connection makes
// the permission false until a new connection succeeds (tried at most once a second, from
// hasPostEventAccess()). For that, Xlib's two process-wide error handlers are replaced on the
// first connection by ones that hand other connections' errors to the handlers installed
// before. Buttons and keys still pressed by this object are released when it is destroyed, or
// by releaseAllForTermination().
//
// Opening a connection releases whatever the XTEST devices (the virtual pointer and keyboard
// XTEST posts through) still hold from a process that ended without doing so; the state comes
// from those devices themselves (XInput), so a button held on a physical mouse stays down.

#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/events/Cursor.h"
#include "platform/events/Displays.h"
#include "platform/events/Poster.h"

namespace lq::events {

class X11EventSystem final : public Poster, public Cursor, public Displays {
 public:
  static constexpr double kPixelsPerWheelClick = 40;
  static constexpr int kMaximumWheelClicksPerEvent = 128;

  // Connects to `displayName` ($DISPLAY when empty). Never fails: without a connection, posts
  // are dropped, the cursor and displays answer nothing and the permission is false.
  static std::shared_ptr<X11EventSystem> open(std::string displayName = {}, const Clock& clock = Clock::system());
  // Whether `displayName` ($DISPLAY when empty) can be reached at all: a connection of its own
  // opens (and is closed again). Any thread; no error handler is touched.
  static bool isDisplayReachable(const std::string& displayName = {});

  ~X11EventSystem() override;

  void post(const Event& event) override;
  void postToProcess(const Event& event, ProcessId pid) override;
  bool canPost(const Event& event) override;
  bool hasPostEventAccess() override;
  std::optional<Point> location() override;
  DisplayList onlineDisplays() override;
  DisplayList activeDisplays() override;

  // Waits until the display server has handled everything posted so far. False when there is
  // no connection.
  bool synchronize();
  // Reads, without waiting, what the server has sent, so that a display server that went away
  // is noticed now (the permission turns false) rather than at the next post. For the
  // once-a-second permission poll; the input path does not need it. Any thread.
  void refreshConnection();

  // For a process about to end on a signal: every open X11EventSystem releases the buttons and
  // keys it holds and posts nothing more. Any thread.
  static void releaseAllForTermination();

  struct Impl;

 private:
  explicit X11EventSystem(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lq::events
