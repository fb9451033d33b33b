#pragma once
// A window of a second X client, for tests that check what posted events deliver: it records
// button, motion and key events, as an application under the pointer would see them.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lq::testing {

struct ObservedXEvent {
  enum class Kind { buttonPress, buttonRelease, motion, keyPress, keyRelease };
  Kind kind;
  int x = 0;  // window coordinates
  int y = 0;
  unsigned button = 0;
  unsigned state = 0;   // modifier and button masks
  std::string keySym;   // key events: the key's symbol name ("Super_L", "equal", ...)
  bool operator==(const ObservedXEvent&) const = default;
};

class X11TestWindow {
 public:
  // X's modifier and button masks, for `state`.
  static constexpr unsigned kShiftMask = 1u << 0;
  static constexpr unsigned kControlMask = 1u << 2;
  static constexpr unsigned kMod1Mask = 1u << 3;  // Alt
  static constexpr unsigned kMod4Mask = 1u << 6;  // Super
  static constexpr unsigned kButton1Mask = 1u << 8;
  static constexpr unsigned kButton3Mask = 1u << 10;

  // Opens a connection to `display` and maps a window at root (x, y) of the given size; with
  // `pid`, the window carries _NET_WM_PID. Null when the display cannot be opened.
  static std::unique_ptr<X11TestWindow> open(const std::string& display, int x, int y, int width, int height,
                                             std::optional<std::int32_t> pid = std::nullopt);
  ~X11TestWindow();

  // Gives the window the keyboard focus.
  void focus();
  // Moves the pointer as the user would (not through the poster under test).
  void warpPointer(int rootX, int rootY);
  // The pointer's button and modifier mask as the server reports it now (XQueryPointer).
  std::optional<unsigned> pointerMask();
  // The events received until none has come for `quiet`.
  std::vector<ObservedXEvent> collect(std::chrono::milliseconds quiet = std::chrono::milliseconds(150));

 private:
  struct Impl;
  explicit X11TestWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lq::testing
