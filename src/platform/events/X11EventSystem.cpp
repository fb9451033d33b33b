#include "platform/events/X11EventSystem.h"

// X11 headers stay in this file: Xlib defines names (`pointer`, `None`, `Bool`) that clash
// with ordinary code.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "platform/Bundle.h"
#include "platform/Logger.h"
#include "platform/Process.h"
#include "platform/events/X11KeyTable.h"

namespace lq::events {

namespace {

const Logger& eventsLogger() {
  static const Logger& logger = *new Logger(Bundle::main().bundleIdentifier().value_or("LumiquillHelper"), "Events");
  return logger;
}

// Protocol errors on our connections are logged and survived, and a broken connection of ours
// does not end the process. Xlib has one process-wide handler of each kind; errors of other
// connections go to whatever handler was installed before ours.
std::mutex gErrorHandlerMutex;
std::vector<Display*>& gOurDisplays = *new std::vector<Display*>;  // never destroyed
XErrorHandler gPreviousErrorHandler = nullptr;
XIOErrorHandler gPreviousIOErrorHandler = nullptr;
bool gErrorHandlersInstalled = false;

bool isOurs(Display* display, XErrorHandler* previous, XIOErrorHandler* previousIO) {
  std::lock_guard lock(gErrorHandlerMutex);
  if (previous) *previous = gPreviousErrorHandler;
  if (previousIO) *previousIO = gPreviousIOErrorHandler;
  return std::find(gOurDisplays.begin(), gOurDisplays.end(), display) != gOurDisplays.end();
}

int onXError(Display* display, XErrorEvent* error) {
  XErrorHandler previous = nullptr;
  if (isOurs(display, &previous, nullptr)) {
    eventsLogger().error("x11_protocol_error code=%d request=%d minor=%d",
                         {int{error->error_code}, int{error->request_code}, int{error->minor_code}});
    return 0;
  }
  return previous ? previous(display, error) : 0;
}

// For our connections this returns, and so does the exit handler set on each of them
// (onIOErrorExit): Xlib then marks the connection broken and later calls on it return at once.
int onXIOError(Display* display) {
  XIOErrorHandler previous = nullptr;
  if (isOurs(display, nullptr, &previous)) return 0;
  return previous ? previous(display) : 0;
}

void registerDisplay(Display* display) {
  std::lock_guard lock(gErrorHandlerMutex);
  if (!gErrorHandlersInstalled) {
    gPreviousErrorHandler = XSetErrorHandler(onXError);
    gPreviousIOErrorHandler = XSetIOErrorHandler(onXIOError);
    gErrorHandlersInstalled = true;
  }
  gOurDisplays.push_back(display);
}

void unregisterDisplay(Display* display) {
  std::lock_guard lock(gErrorHandlerMutex);
  std::erase(gOurDisplays, display);
}

// The devices through which XTEST input of our connection goes: the XTEST slave pointer of the
// master pointer XTEST posts to, and the XTEST slave keyboard of its paired master keyboard.
struct XTestDevices {
  std::optional<int> pointer;
  std::optional<int> keyboard;
};

bool isXTestDevice(Display* d, const XIDeviceInfo& device, Atom xtestProperty) {
  if (xtestProperty == 0) {
    // Servers without the property name the devices "<master> XTEST pointer/keyboard".
    std::string_view name = device.name ? device.name : "";
    return name.ends_with(" XTEST pointer") || name.ends_with(" XTEST keyboard");
  }
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  bool yes = XIGetProperty(d, device.deviceid, xtestProperty, 0, 1, False, AnyPropertyType, &type, &format, &items,
                           &after, &data) == Success &&
             data && format == 8 && items == 1 && data[0] != 0;
  if (data) XFree(data);
  return yes;
}

std::optional<XTestDevices> findXTestDevices(Display* d) {
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error)) return std::nullopt;
  int major = 2, minor = 0;
  if (XIQueryVersion(d, &major, &minor) != Success) return std::nullopt;
  int clientPointer = 0;
  XIGetClientPointer(d, 0, &clientPointer);
  Atom xtestProperty = XInternAtom(d, "XTEST Device", True);
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &count);
  if (!devices) return std::nullopt;
  // Without a client pointer of its own, a client uses the first master pointer.
  int masterPointer = clientPointer, masterKeyboard = -1;
  for (int i = 0; i < count; ++i) {
    if (devices[i].use != XIMasterPointer) continue;
    if (masterPointer == 0) masterPointer = devices[i].deviceid;
    if (devices[i].deviceid == masterPointer) masterKeyboard = devices[i].attachment;
  }
  XTestDevices found;
  for (int i = 0; i < count; ++i) {
    const XIDeviceInfo& device = devices[i];
    if (device.use == XISlavePointer && device.attachment == masterPointer && isXTestDevice(d, device, xtestProperty))
      found.pointer = device.deviceid;
    if (device.use == XISlaveKeyboard && device.attachment == masterKeyboard && isXTestDevice(d, device, xtestProperty))
      found.keyboard = device.deviceid;
  }
  XIFreeDeviceInfo(devices);
  return found;
}

// The buttons the device holds down, from its own state.
std::vector<unsigned> heldButtons(Display* d, int deviceId) {
  std::vector<unsigned> held;
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(d, deviceId, &count);
  if (!info) return held;
  for (int c = 0; count == 1 && c < info->num_classes; ++c) {
    if (info->classes[c]->type != XIButtonClass) continue;
    const auto* buttons = reinterpret_cast<const XIButtonClassInfo*>(info->classes[c]);
    for (int b = 1; b <= buttons->num_buttons && b < buttons->state.mask_len * 8; ++b)
      if (XIMaskIsSet(buttons->state.mask, b)) held.push_back(static_cast<unsigned>(b));
  }
  XIFreeDeviceInfo(info);
  return held;
}

// The keys the device holds down, from its own state (XInput 2 keeps no key state per device;
// the first version of the extension does).
std::vector<unsigned> heldKeys(Display* d, int deviceId) {
  std::vector<unsigned> held;
  XDevice* device = XOpenDevice(d, static_cast<XID>(deviceId));
  if (!device) return held;
  if (XDeviceState* state = XQueryDeviceState(d, device)) {
    const XInputClass* cls = state->data;
    for (int c = 0; c < state->num_classes && cls; ++c) {
      if (cls->c_class == KeyClass) {
        const auto* keys = reinterpret_cast<const XKeyState*>(cls);
        for (int k = 0; k < 256; ++k)
          if (keys->keys[k / 8] & (1 << (k % 8))) held.push_back(static_cast<unsigned>(k));
      }
      cls = reinterpret_cast<const XInputClass*>(reinterpret_cast<const char*>(cls) + cls->length);
    }
    XFreeDeviceState(state);
  }
  XCloseDevice(d, device);
  return held;
}

// Called by Xlib, after onXIOError, when one of our connections breaks.
void onIOErrorExit(Display*, void* userData) { static_cast<std::atomic<bool>*>(userData)->store(true); }

constexpr std::uint64_t kReconnectIntervalMicros = 1'000'000;
constexpr unsigned kLeftButton = 1;
constexpr unsigned kMiddleButton = 2;
constexpr unsigned kRightButton = 3;
constexpr unsigned kWheelUp = 4;
constexpr unsigned kWheelDown = 5;
constexpr unsigned kWheelLeft = 6;
constexpr unsigned kWheelRight = 7;
constexpr int kScrollPhaseBegan = 1;

// X coordinates are 16-bit.
int toRootCoordinate(double global, double origin) {
  double v = std::floor(global + origin);
  return static_cast<int>(std::clamp(v, -32768.0, 32767.0));
}

unsigned buttonNumber(MouseButton button) {
  switch (button) {
    case MouseButton::left: return kLeftButton;
    case MouseButton::right: return kRightButton;
    case MouseButton::center: return kMiddleButton;
  }
  return kLeftButton;
}

}  // namespace

namespace {
// Every open X11EventSystem, for the release when the process is told to terminate. Taken
// before an instance's own mutex, never while holding one.
std::mutex gInstancesMutex;
std::vector<X11EventSystem::Impl*>& gInstances = *new std::vector<X11EventSystem::Impl*>;  // never destroyed
}  // namespace

struct X11EventSystem::Impl {
  Impl(std::string name, const Clock& c) : displayName(std::move(name)), clock(c) {}

  std::mutex mutex;
  const std::string displayName;
  const Clock& clock;

  // Everything below is guarded by `mutex`.
  Display* display = nullptr;
  std::atomic<bool> connectionBroken{false};
  bool hasXTest = false;
  bool hasMonitors = false;  // RandR 1.5
  std::optional<std::uint64_t> lastConnectAttempt;
  bool reportedUnavailable = false;

  Point mainOrigin;  // root coordinates of the main display's top-left corner
  bool mainOriginKnown = false;

  std::optional<Point> lastPosted;  // global
  int lastPostedRootX = 0;
  int lastPostedRootY = 0;

  // Per axis (vertical, horizontal): pixels scrolled since the gesture began, and the wheel
  // clicks posted for them.
  double wheelPosition[2] = {0, 0};
  long wheelClicks[2] = {0, 0};
  std::set<unsigned> pressedButtons;
  std::set<unsigned> pressedKeys;  // X key codes
  std::set<std::uint16_t> reportedKeys;
  bool stoppedForTermination = false;  // nothing is posted any more

  // --- connection ---

  bool connectLocked() {
    ignoreBrokenPipeSignals();  // a server that goes away must not end the process
    lastConnectAttempt = clock.uptimeMicros();
    Display* d = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!d) {
      if (!reportedUnavailable) {
        const char* env = std::getenv("DISPLAY");
        eventsLogger().error("x11_display_unavailable display=%{public}s",
                             {displayName.empty() ? std::string(env ? env : "") : displayName});
        reportedUnavailable = true;
      }
      return false;
    }
    registerDisplay(d);
    connectionBroken.store(false);
    XSetIOErrorExitHandler(d, onIOErrorExit, &connectionBroken);
    int event = 0, error = 0, major = 0, minor = 0;
    hasXTest = XTestQueryExtension(d, &event, &error, &major, &minor);
    if (hasXTest) {
      XTestGrabControl(d, True);  // our events pass even while another client grabs the server
      releaseStaleXTestInputLocked(d);
    }
    int rrEvent = 0, rrError = 0, rrMajor = 0, rrMinor = 0;
    hasMonitors = XRRQueryExtension(d, &rrEvent, &rrError) && XRRQueryVersion(d, &rrMajor, &rrMinor) &&
                  (rrMajor > 1 || (rrMajor == 1 && rrMinor >= 5));
    display = d;
    mainOriginKnown = false;
    lastPosted.reset();
    reportedUnavailable = false;
    eventsLogger().notice("x11_connected xtest=%{bool}d randr_monitors=%{bool}d", {hasXTest, hasMonitors});
    return true;
  }

  // A helper that ended with a button or key down through XTEST (killed, crashed) leaves it down
  // on the server: the next instance's moves would arrive as a drag the mouse cannot end. What
  // the XTEST devices still hold is released. The state read is those devices' own, so a
  // button the user holds on a physical mouse (another device) is left alone.
  void releaseStaleXTestInputLocked(Display* d) {
    std::optional<XTestDevices> devices = findXTestDevices(d);
    if (!devices) {
      eventsLogger().error("x11_xtest_devices_unknown", {});
      return;
    }
    std::vector<unsigned> buttons = devices->pointer ? heldButtons(d, *devices->pointer) : std::vector<unsigned>{};
    std::vector<unsigned> keys = devices->keyboard ? heldKeys(d, *devices->keyboard) : std::vector<unsigned>{};
    if (buttons.empty() && keys.empty()) return;
    for (unsigned key : keys) XTestFakeKeyEvent(d, key, False, CurrentTime);
    for (unsigned button : buttons) XTestFakeButtonEvent(d, button, False, CurrentTime);
    XSync(d, False);
    eventsLogger().notice(
        "x11_stale_input_released buttons=%llu keys=%llu",
        {static_cast<unsigned long long>(buttons.size()), static_cast<unsigned long long>(keys.size())});
  }

  void disconnectLocked() {
    if (!display) return;
    unregisterDisplay(display);
    XCloseDisplay(display);
    display = nullptr;
    pressedButtons.clear();
    pressedKeys.clear();
  }

  // The connection when it is usable; a broken one is closed (and logged) here. Called only on
  // entry to a public operation: within one, a connection that breaks stays open (Xlib calls on
  // it return at once) and is checked with broken().
  Display* usableLocked() {
    if (display && connectionBroken.load()) {
      eventsLogger().error("x11_connection_lost", {});
      disconnectLocked();
    }
    if (display) drainEventsLocked(display);
    return display;
  }

  // The server sends every client keyboard-mapping changes; Xlib reads them (and anything else)
  // during round trips. Taking them off the queue keeps it empty and the key-code cache right.
  // Only what was already read is looked at: no extra system call.
  static void drainEventsLocked(Display* d) {
    while (XEventsQueued(d, QueuedAlready) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
    }
  }

  bool broken() const { return connectionBroken.load(); }

  // --- coordinates ---

  DisplayList monitorsLocked(Display* d, bool active) {
    std::vector<Rect> rootRects;
    int mainIndex = -1;
    if (hasMonitors) {
      int count = 0;
      XRRMonitorInfo* monitors = XRRGetMonitors(d, DefaultRootWindow(d), active ? True : False, &count);
      if (broken()) {
        if (monitors) XRRFreeMonitors(monitors);
        return DisplayError::unavailable;
      }
      if (!monitors && count < 0) return DisplayError::queryFailed;
      for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        rootRects.push_back(makeRect(m.x, m.y, m.width, m.height));
        if (m.primary && mainIndex < 0) mainIndex = i;
      }
      if (monitors) XRRFreeMonitors(monitors);
    } else {
      int screen = DefaultScreen(d);
      rootRects.push_back(makeRect(0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen)));
    }
    if (mainIndex < 0) {
      for (std::size_t i = 0; i < rootRects.size() && mainIndex < 0; ++i)
        if (rootRects[i].origin == Point{0, 0}) mainIndex = static_cast<int>(i);
    }
    if (mainIndex < 0 && !rootRects.empty()) mainIndex = 0;
    if (mainIndex >= 0) {
      // Main display first, the others in the server's order.
      std::rotate(rootRects.begin(), rootRects.begin() + mainIndex, rootRects.begin() + mainIndex + 1);
      mainOrigin = rootRects.front().origin;
      mainOriginKnown = true;
    }
    std::vector<Rect> global;
    global.reserve(rootRects.size());
    for (const Rect& r : rootRects)
      global.push_back(makeRect(r.origin.x - mainOrigin.x, r.origin.y - mainOrigin.y, r.size.width, r.size.height));
    return global;
  }

  Point originLocked(Display* d) {
    if (!mainOriginKnown) (void)monitorsLocked(d, false);
    return mainOrigin;
  }

  std::optional<Point> locationLocked(Display* d) {
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned mask = 0;
    Bool sameScreen = XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
    if (broken() || !sameScreen) return std::nullopt;
    if (lastPosted && rootX == lastPostedRootX && rootY == lastPostedRootY) return lastPosted;
    Point origin = originLocked(d);
    return Point{rootX - origin.x, rootY - origin.y};
  }

  // --- posting ---

  void moveLocked(Display* d, Point global) {
    Point origin = originLocked(d);
    int x = toRootCoordinate(global.x, origin.x);
    int y = toRootCoordinate(global.y, origin.y);
    XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
    lastPosted = global;
    lastPostedRootX = x;
    lastPostedRootY = y;
  }

  // A button lands where its event says; the pointer is moved there first unless it already is
  // (a motion to the same place would still reach clients as a move).
  void moveIfElsewhereLocked(Display* d, Point global) {
    Point origin = originLocked(d);
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned mask = 0;
    bool known = XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
    if (known && rootX == toRootCoordinate(global.x, origin.x) && rootY == toRootCoordinate(global.y, origin.y)) {
      lastPosted = global;
      lastPostedRootX = rootX;
      lastPostedRootY = rootY;
      return;
    }
    moveLocked(d, global);
  }

  void buttonLocked(Display* d, unsigned button, bool press) {
    XTestFakeButtonEvent(d, button, press ? True : False, CurrentTime);
    if (press)
      pressedButtons.insert(button);
    else
      pressedButtons.erase(button);
  }

  // Posts the clicks that bring the axis to the nearest whole click of its position, so the
  // clicks follow the position however the deltas are cut.
  void wheelLocked(Display* d, int axis, std::int32_t delta, unsigned positiveButton, unsigned negativeButton) {
    if (delta == 0) return;
    wheelPosition[axis] += delta;
    long target = std::lround(wheelPosition[axis] / kPixelsPerWheelClick);
    long clicks = target - wheelClicks[axis];
    wheelClicks[axis] = target;
    clickLocked(d, clicks, positiveButton, negativeButton);
  }

  static void clickLocked(Display* d, long clicks, unsigned positiveButton, unsigned negativeButton) {
    unsigned button = clicks > 0 ? positiveButton : negativeButton;
    long count = std::min<long>(std::labs(clicks), kMaximumWheelClicksPerEvent);
    for (long i = 0; i < count; ++i) {
      XTestFakeButtonEvent(d, button, True, CurrentTime);
      XTestFakeButtonEvent(d, button, False, CurrentTime);
    }
  }

  void scrollLocked(Display* d, const Event& event) {
    if (event.scrollUnit() == ScrollUnit::line) {
      clickLocked(d, event.wheel1(), kWheelUp, kWheelDown);
      clickLocked(d, event.wheel2(), kWheelLeft, kWheelRight);
      return;
    }
    if (event.integerValue(EventField::scrollWheelEventScrollPhase) == kScrollPhaseBegan) {
      wheelPosition[0] = wheelPosition[1] = 0;
      wheelClicks[0] = wheelClicks[1] = 0;
    }
    wheelLocked(d, 0, event.wheel1(), kWheelUp, kWheelDown);
    wheelLocked(d, 1, event.wheel2(), kWheelLeft, kWheelRight);
  }

  void reportKeyOnce(std::uint16_t keyCode, std::string_view reason) {
    if (!reportedKeys.insert(keyCode).second) return;
    eventsLogger().error("x11_key_dropped keycode=%u reason=%{public}s", {unsigned{keyCode}, reason});
  }

  // What posting a key event means on X: the X key code and whether it presses, or why the
  // event cannot be reproduced. Without a connection the key code is not looked up.
  struct KeyPost {
    KeyCode xcode = 0;
    bool press = false;
    std::string_view refusal;  // empty when the event can be posted
  };

  static KeyPost keyPostLocked(Display* d, const Event& event) {
    KeyPost post;
    std::optional<X11KeyMapping> mapping = x11KeyMapping(event.keyCode());
    if (!mapping) return {0, false, "unmapped"};
    if (event.type() == EventType::flagsChanged) {
      if (mapping->modifierFlag == 0) return {0, false, "not_a_modifier"};
      post.press = (event.flags() & mapping->modifierFlag) != 0;
    } else {
      // X has no Fn. The shortcuts that carry it are the window server's own (the fallbacks of
      // Launchpad and Show Desktop among them) and mean something else here: F11 toggles full
      // screen in the focused application.
      if (event.flags() & EventFlags::secondaryFn) return {0, false, "fn_modifier"};
      post.press = event.type() == EventType::keyDown;
    }
    if (d) {
      post.xcode = XKeysymToKeycode(d, mapping->keySym);
      if (post.xcode == 0) return {0, false, "no_x_keycode"};
    }
    return post;
  }

  void keyLocked(Display* d, const Event& event) {
    KeyPost post = keyPostLocked(d, event);
    if (!post.refusal.empty()) return reportKeyOnce(event.keyCode(), post.refusal);
    XTestFakeKeyEvent(d, post.xcode, post.press ? True : False, CurrentTime);
    if (post.press)
      pressedKeys.insert(post.xcode);
    else
      pressedKeys.erase(post.xcode);
  }

  // Whether the event lets go of a key or button that this object holds down. Such a release
  // is posted to a process even when the focus has moved on, so nothing stays pressed.
  bool releasesHeldLocked(Display* d, const Event& event) {
    switch (event.type()) {
      case EventType::leftMouseUp:
      case EventType::rightMouseUp: return pressedButtons.contains(buttonNumber(event.mouseButton()));
      case EventType::keyUp:
      case EventType::flagsChanged: {
        KeyPost post = keyPostLocked(d, event);
        return post.refusal.empty() && !post.press && pressedKeys.contains(post.xcode);
      }
      default: return false;
    }
  }

  void postLocked(Display* d, const Event& event) {
    if (!hasXTest || stoppedForTermination) return;
    switch (event.type()) {
      case EventType::null: return;
      case EventType::mouseMoved:
      case EventType::leftMouseDragged:
      case EventType::rightMouseDragged: moveLocked(d, event.location()); break;
      case EventType::leftMouseDown:
      case EventType::rightMouseDown:
      case EventType::leftMouseUp:
      case EventType::rightMouseUp: {
        moveIfElsewhereLocked(d, event.location());
        bool press = event.type() == EventType::leftMouseDown || event.type() == EventType::rightMouseDown;
        buttonLocked(d, buttonNumber(event.mouseButton()), press);
        break;
      }
      case EventType::scrollWheel: scrollLocked(d, event); break;
      case EventType::keyDown:
      case EventType::keyUp:
      case EventType::flagsChanged: keyLocked(d, event); break;
    }
    XFlush(d);
  }

  // The process of the window with the keyboard focus, from _NET_WM_PID on it or the nearest
  // ancestor that has one.
  std::optional<ProcessId> focusedProcessLocked(Display* d) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    Atom pidAtom = XInternAtom(d, "_NET_WM_PID", True);
    if (pidAtom == 0) return std::nullopt;
    Window root = DefaultRootWindow(d);
    for (int depth = 0; depth < 32 && focus != 0 && focus != PointerRoot && focus != root; ++depth) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d, focus, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
              Success &&
          data) {
        std::optional<ProcessId> pid;
        if (type == XA_CARDINAL && format == 32 && items == 1)
          pid = static_cast<ProcessId>(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
        if (pid) return pid;
      }
      Window rootReturn = 0, parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(d, focus, &rootReturn, &parent, &children, &count)) return std::nullopt;
      if (children) XFree(children);
      focus = parent;
    }
    return std::nullopt;
  }

  void releaseAllLocked() {
    Display* d = usableLocked();
    if (!d || !hasXTest) return;
    for (unsigned key : pressedKeys) XTestFakeKeyEvent(d, key, False, CurrentTime);
    for (unsigned button : pressedButtons) XTestFakeButtonEvent(d, button, False, CurrentTime);
    pressedKeys.clear();
    pressedButtons.clear();
    XSync(d, False);
  }
};

bool X11EventSystem::isDisplayReachable(const std::string& displayName) {
  Display* d = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (!d) return false;
  XCloseDisplay(d);
  return true;
}

std::shared_ptr<X11EventSystem> X11EventSystem::open(std::string displayName, const Clock& clock) {
  auto impl = std::make_unique<Impl>(std::move(displayName), clock);
  {
    std::lock_guard lock(impl->mutex);
    impl->connectLocked();
  }
  {
    std::lock_guard lock(gInstancesMutex);
    gInstances.push_back(impl.get());
  }
  return std::shared_ptr<X11EventSystem>(new X11EventSystem(std::move(impl)));
}

void X11EventSystem::releaseAllForTermination() {
  std::lock_guard instances(gInstancesMutex);
  for (Impl* impl : gInstances) {
    std::lock_guard lock(impl->mutex);
    impl->releaseAllLocked();
    impl->stoppedForTermination = true;
  }
}

X11EventSystem::X11EventSystem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11EventSystem::~X11EventSystem() {
  {
    std::lock_guard instances(gInstancesMutex);
    std::erase(gInstances, impl_.get());
  }
  std::lock_guard lock(impl_->mutex);
  impl_->releaseAllLocked();
  impl_->disconnectLocked();
}

void X11EventSystem::post(const Event& event) {
  std::lock_guard lock(impl_->mutex);
  if (Display* d = impl_->usableLocked()) impl_->postLocked(d, event);
}

void X11EventSystem::postToProcess(const Event& event, ProcessId pid) {
  std::lock_guard lock(impl_->mutex);
  Display* d = impl_->usableLocked();
  if (!d) return;
  std::optional<ProcessId> focused = impl_->focusedProcessLocked(d);
  if (focused != pid && !impl_->releasesHeldLocked(d, event)) {
    eventsLogger().info("x11_process_post_dropped pid=%d focused=%d", {pid, focused.value_or(0)});
    return;
  }
  impl_->postLocked(d, event);
}

bool X11EventSystem::canPost(const Event& event) {
  switch (event.type()) {
    case EventType::keyDown:
    case EventType::keyUp:
    case EventType::flagsChanged: {
      std::lock_guard lock(impl_->mutex);
      return Impl::keyPostLocked(impl_->usableLocked(), event).refusal.empty();
    }
    default: return true;
  }
}

void X11EventSystem::refreshConnection() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->display && !impl_->broken()) XEventsQueued(impl_->display, QueuedAfterReading);
  impl_->usableLocked();
}

bool X11EventSystem::hasPostEventAccess() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->usableLocked()) {
    std::uint64_t now = impl_->clock.uptimeMicros();
    bool due = !impl_->lastConnectAttempt || now - *impl_->lastConnectAttempt >= kReconnectIntervalMicros;
    if (!due || !impl_->connectLocked()) return false;
  }
  return impl_->hasXTest;
}

std::optional<Point> X11EventSystem::location() {
  std::lock_guard lock(impl_->mutex);
  Display* d = impl_->usableLocked();
  return d ? impl_->locationLocked(d) : std::nullopt;
}

DisplayList X11EventSystem::onlineDisplays() {
  std::lock_guard lock(impl_->mutex);
  Display* d = impl_->usableLocked();
  return d ? impl_->monitorsLocked(d, false) : DisplayList(DisplayError::unavailable);
}

DisplayList X11EventSystem::activeDisplays() {
  std::lock_guard lock(impl_->mutex);
  Display* d = impl_->usableLocked();
  return d ? impl_->monitorsLocked(d, true) : DisplayList(DisplayError::unavailable);
}

bool X11EventSystem::synchronize() {
  std::lock_guard lock(impl_->mutex);
  Display* d = impl_->usableLocked();
  if (!d) return false;
  XSync(d, False);
  return !impl_->broken();
}

}  // namespace lq::events
