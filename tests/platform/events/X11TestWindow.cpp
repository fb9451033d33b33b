#include "platform/events/X11TestWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

namespace lq::testing {

struct X11TestWindow::Impl {
  Display* display = nullptr;
  Window window = 0;
};

std::unique_ptr<X11TestWindow> X11TestWindow::open(const std::string& displayName, int x, int y, int width, int height,
                                                   std::optional<std::int32_t> pid) {
  Display* d = XOpenDisplay(displayName.c_str());
  if (!d) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->display = d;
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.event_mask =
      ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask | StructureNotifyMask;
  impl->window =
      XCreateWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                    CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
  if (pid) {
    unsigned long value = static_cast<unsigned long>(*pid);
    Atom atom = XInternAtom(d, "_NET_WM_PID", False);
    XChangeProperty(d, impl->window, atom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value),
                    1);
  }
  XMapRaised(d, impl->window);
  XSync(d, False);
  // Wait for the map, then drop what came before the test's own events.
  for (int i = 0; i < 200; ++i) {
    XWindowAttributes current{};
    XGetWindowAttributes(d, impl->window, &current);
    if (current.map_state == IsViewable) break;
    ::poll(nullptr, 0, 5);
  }
  XSync(d, True);
  return std::unique_ptr<X11TestWindow>(new X11TestWindow(std::move(impl)));
}

X11TestWindow::X11TestWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11TestWindow::~X11TestWindow() {
  XDestroyWindow(impl_->display, impl_->window);
  XCloseDisplay(impl_->display);
}

void X11TestWindow::focus() {
  XSetInputFocus(impl_->display, impl_->window, RevertToParent, CurrentTime);
  XSync(impl_->display, False);
}

void X11TestWindow::warpPointer(int rootX, int rootY) {
  XWarpPointer(impl_->display, 0, DefaultRootWindow(impl_->display), 0, 0, 0, 0, rootX, rootY);
  XSync(impl_->display, True);
}

std::optional<unsigned> X11TestWindow::pointerMask() {
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned mask = 0;
  if (!XQueryPointer(impl_->display, DefaultRootWindow(impl_->display), &root, &child, &rootX, &rootY, &x, &y, &mask))
    return std::nullopt;
  return mask;
}

std::vector<ObservedXEvent> X11TestWindow::collect(std::chrono::milliseconds quiet) {
  std::vector<ObservedXEvent> events;
  Display* d = impl_->display;
  XSync(d, False);
  for (;;) {
    if (XPending(d) == 0) {
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
      if (XPending(d) == 0) continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    switch (e.type) {
      case ButtonPress:
      case ButtonRelease:
        events.push_back(
            {e.type == ButtonPress ? ObservedXEvent::Kind::buttonPress : ObservedXEvent::Kind::buttonRelease,
             e.xbutton.x,
             e.xbutton.y,
             e.xbutton.button,
             e.xbutton.state,
             {}});
        break;
      case MotionNotify:
        events.push_back({ObservedXEvent::Kind::motion, e.xmotion.x, e.xmotion.y, 0, e.xmotion.state, {}});
        break;
      case KeyPress:
      case KeyRelease: {
        KeySym sym = XLookupKeysym(&e.xkey, 0);
        const char* name = XKeysymToString(sym);
        events.push_back({e.type == KeyPress ? ObservedXEvent::Kind::keyPress : ObservedXEvent::Kind::keyRelease,
                          e.xkey.x, e.xkey.y, 0, e.xkey.state, name ? name : "NoSymbol"});
        break;
      }
      default: break;
    }
  }
  return events;
}

}  // namespace lq::testing
