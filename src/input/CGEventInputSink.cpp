#include "input/CGEventInputSink.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <thread>

#include "diagnostics/StartupDiagnostics.h"
#include "input/MacLauncherPresentation.h"
#include "input/MacPointerDisplayConstraint.h"
#include "input/MacTwoFingerShortcutRouter.h"
#include "platform/events/X11EventSystem.h"
#include "platform/workspace/LinuxWorkspace.h"

namespace lq {

namespace {

using Command = SupportDiagnostics::Command;
using Stage = SupportDiagnostics::CommandStage;
using Reason = SupportDiagnostics::CommandReason;
using Mode = MacWorkspaceGestureMode;
using Nav = LumiquillSystemNavigationAction;
using Finger = LumiquillTwoFingerAction;

// The support record names navigations by the direction of their effect: a swipe to the right
// moves to the space on the left.
constexpr std::array<Command, 6> kNavigationCommands{Command::swipeUp,    Command::swipeDown, Command::swipeLeft,
                                                     Command::swipeRight, Command::pinchIn,   Command::pinchOut};
constexpr std::array<Command, 6> kTwoFingerCommands{
    Command::zoomIn,          Command::zoomOut,     Command::rotateCounterclockwise,
    Command::rotateClockwise, Command::historyBack, Command::historyForward};
constexpr std::array<std::string_view, 6> kTwoFingerNames{"zoomIn",          "zoomOut",     "rotateCounterclockwise",
                                                          "rotateClockwise", "historyBack", "historyForward"};

// Which shortcut a pinch posts in each launcher state; nothing drops it.
struct PinchRoute {
  Mode mode;
  std::optional<Nav> pinchIn;
  std::optional<Nav> pinchOut;
};
constexpr std::array<PinchRoute, 6> kPinchRoutes{{
    {Mode::normal, Nav::pinchIn, Nav::pinchOut},
    {Mode::unknown, Nav::pinchIn, Nav::pinchOut},
    {Mode::desktop, Nav::pinchOut, std::nullopt},   // a pinch in leaves Show Desktop
    {Mode::launchpad, std::nullopt, Nav::pinchIn},  // a pinch out closes the launcher
    {Mode::legacyLaunchpad, std::nullopt, Nav::pinchIn},
    {Mode::systemOverlay, std::nullopt, std::nullopt},
}};

std::optional<Nav> pinchShortcut(Nav pinch, Mode mode) {
  for (const PinchRoute& r : kPinchRoutes)
    if (r.mode == mode) return pinch == Nav::pinchIn ? r.pinchIn : r.pinchOut;
  return std::nullopt;
}

constexpr std::int64_t scrollPhaseField(LumiquillScrollPhase phase) {
  constexpr std::array<std::int64_t, 5> values{0, 1, 2, 4, 8};
  return values[rawValue(phase)];
}

// Command + Left and Right arrow page the classic launcher's grid.
constexpr MacResolvedSystemShortcut kLegacyPageBack{123, events::EventFlags::command};
constexpr MacResolvedSystemShortcut kLegacyPageForward{124, events::EventFlags::command};

Reason rejectionReason(MacPointerApplicationTargetRejection rejection) {
  // Every rejection names a command reason of the same name.
  return SupportDiagnostics::commandReason(rawValue(rejection)).value_or(Reason::elementUnavailable);
}

}  // namespace

CGEventInputSink::Platform CGEventInputSink::linuxPlatform(std::shared_ptr<events::X11EventSystem> x11) {
  return linuxPlatform(x11, x11, x11);
}

CGEventInputSink::Platform CGEventInputSink::linuxPlatform(std::shared_ptr<events::Poster> poster,
                                                           std::shared_ptr<events::Cursor> cursor,
                                                           std::shared_ptr<events::Displays> displays) {
  Platform platform;
  platform.poster = std::move(poster);
  platform.cursor = std::move(cursor);
  platform.displays = std::move(displays);
  platform.windows = std::make_shared<workspace::LinuxWindowList>();
  platform.applications = std::make_shared<workspace::LinuxRunningApplications>();
  platform.accessibility = std::make_shared<workspace::LinuxAccessibility>();
  platform.defaults = UserDefaults::standard();
  platform.majorVersion = operatingSystemVersion().major;
  return platform;
}

CGEventInputSink::Effects CGEventInputSink::defaultEffects(const Platform& p) {
  const Clock* clock = p.clock;
  auto uptime = [clock] { return static_cast<double>(clock->uptimeMicros()) / 1e6; };
  auto diagnostics = [defaults = p.defaults] { return defaults && defaults->boolValue(kLauncherDiagnosticsKey); };
  MacLauncherPresentation::Environment launcher{p.windows, p.displays,     p.applications, p.accessibility,
                                                uptime,    p.majorVersion, diagnostics};
  Effects e;
  e.workspaceNow = uptime;
  e.hasPostEventAccess = [poster = p.poster] { return poster->hasPostEventAccess(); };
  e.postedPointerMovement = [](const PointerPostObservation&) {};
  e.postPointerEvent = [poster = p.poster](const events::Event& event) { poster->post(event); };
  e.postSystemNavigationEvent = e.postPointerEvent;
  e.postApplicationActionEvent = [poster = p.poster](const events::Event& event, events::ProcessId pid) {
    poster->postToProcess(event, pid);
  };
  e.canPostEvent = [poster = p.poster](const events::Event& event) { return poster->canPost(event); };
  e.waitBetweenSystemNavigationEvents = [] {
    std::this_thread::sleep_for(std::chrono::duration<double>(kWaitBetweenShortcutEventsSeconds));
  };
  e.currentWorkspaceGestureMode = [launcher] { return MacLauncherPresentation::currentMode(launcher); };
  e.resolvePointerApplicationTarget = [accessibility = p.accessibility, applications = p.applications](Point at) {
    return MacPointerApplicationTargetResolver::resolve(at, *accessibility, *applications);
  };
  e.pointerNow = uptime;
  e.constrainPointerTarget = [displays = p.displays](Point target, Point current) {
    return MacPointerDisplayConstraint::currentDisplays(target, current, *displays);
  };
  e.currentPointerLocation = [cursor = p.cursor] { return cursor->location(); };
  e.launcherDiagnosticsEnabled = diagnostics;
  e.now = [clock] { return clock->now(); };
  return e;
}

std::function<void(const PointerPostObservation&)> CGEventInputSink::forwardingTo(
    std::weak_ptr<RuntimeInputHealthMonitor> monitor) {
  return [monitor = std::move(monitor)](const PointerPostObservation& observation) {
    if (auto m = monitor.lock()) m->observePostedPointerMovement(observation);
  };
}

CGEventInputSink::CGEventInputSink(Effects effects, std::shared_ptr<MacSystemShortcutProvider> systemShortcutProvider,
                                   std::shared_ptr<SupportDiagnostics> commandDiagnostics)
    : effects_(std::move(effects)),
      systemShortcutProvider_(std::move(systemShortcutProvider)),
      commandDiagnostics_(std::move(commandDiagnostics)),
      source_(events::EventSource::make(events::EventSourceStateID::hidSystemState)),
      systemShortcutEventBuilder_{source_} {}

InputEventSinkResult CGEventInputSink::send(const InputSinkEvent& event) {
  if (!effects_.hasPostEventAccess()) {
    if (const auto* n = event.as<InputSinkEvent::SystemNavigation>())
      return failed(kNavigationCommands[static_cast<std::size_t>(n->action)],
                    InputEventSinkError::accessibilityPermissionDenied);
    if (const auto* f = event.as<InputSinkEvent::TwoFingerAction>())
      return failed(kTwoFingerCommands[static_cast<std::size_t>(f->action)],
                    InputEventSinkError::accessibilityPermissionDenied);
    if (event.as<InputSinkEvent::LookupAtPointer>())
      return failed(Command::lookup, InputEventSinkError::accessibilityPermissionDenied);
    return InputEventSinkError::accessibilityPermissionDenied;
  }
  if (const auto* p = event.as<InputSinkEvent::Pointer>()) return movePointer(*p);
  if (const auto* b = event.as<InputSinkEvent::Button>()) return postButton(*b);
  pointerTargetPlanner_.clear();
  if (const auto* s = event.as<InputSinkEvent::Scroll>()) return postScroll(*s);
  if (const auto* n = event.as<InputSinkEvent::SystemNavigation>()) return performSystemNavigation(n->action);
  if (const auto* f = event.as<InputSinkEvent::TwoFingerAction>()) return performTwoFingerAction(f->action);
  return performLookup();
}

InputEventSinkResult CGEventInputSink::movePointer(const InputSinkEvent::Pointer& move) {
  std::optional<Point> current = effects_.currentPointerLocation();
  if (!current) return InputEventSinkError::eventCreationFailed;
  double now = effects_.pointerNow();
  if (!current->isFinite() || !std::isfinite(move.deltaX) || !std::isfinite(move.deltaY) || !std::isfinite(now) ||
      now < 0) {
    pointerTargetPlanner_.clear();
    return InputEventSinkError::eventCreationFailed;
  }
  Point base = pointerTargetPlanner_.moveBase(*current, now);
  Point target{base.x + move.deltaX, base.y + move.deltaY};
  if (!target.isFinite()) {
    pointerTargetPlanner_.clear();
    return InputEventSinkError::eventCreationFailed;
  }
  Point constrained = effects_.constrainPointerTarget(target, *current);
  if (!constrained.isFinite()) {
    pointerTargetPlanner_.clear();
    return InputEventSinkError::eventCreationFailed;
  }
  pointerTargetPlanner_.plan(constrained, now);

  events::EventType type = events::EventType::mouseMoved;
  events::MouseButton button = events::MouseButton::left;
  if (move.heldButtons.contains(InputButton::left)) {
    type = events::EventType::leftMouseDragged;
  } else if (move.heldButtons.contains(InputButton::right)) {
    type = events::EventType::rightMouseDragged;
    button = events::MouseButton::right;
  }
  effects_.postPointerEvent(events::Event::mouse(source_, type, constrained, button));
  if (move.heldButtons.empty()) effects_.postedPointerMovement({*current, constrained, move.deltaX, move.deltaY});
  return {};
}

InputEventSinkResult CGEventInputSink::postButton(const InputSinkEvent::Button& b) {
  std::optional<Point> current = effects_.currentPointerLocation();
  if (!current) return InputEventSinkError::eventCreationFailed;
  double now = effects_.pointerNow();
  std::optional<Point> location = pointerTargetPlanner_.operationLocation(*current, now);
  if (!location) return InputEventSinkError::eventCreationFailed;
  if (b.clickCount < 1 || b.clickCount > 255) return InputEventSinkError::eventCreationFailed;
  bool left = b.button == InputButton::left;
  events::EventType type = left ? (b.pressed ? events::EventType::leftMouseDown : events::EventType::leftMouseUp)
                                : (b.pressed ? events::EventType::rightMouseDown : events::EventType::rightMouseUp);
  events::Event event =
      events::Event::mouse(source_, type, *location, left ? events::MouseButton::left : events::MouseButton::right);
  event.setIntegerValue(events::EventField::mouseEventClickState, b.clickCount);
  effects_.postPointerEvent(event);
  return {};
}

InputEventSinkResult CGEventInputSink::postScroll(const InputSinkEvent::Scroll& s) {
  events::Event event = events::Event::scrollWheel(source_, events::ScrollUnit::pixel, 2, s.pixelDeltaY, s.pixelDeltaX);
  event.setIntegerValue(events::EventField::scrollWheelEventIsContinuous, 1);
  event.setIntegerValue(events::EventField::scrollWheelEventScrollPhase, scrollPhaseField(s.phase));
  event.setIntegerValue(events::EventField::scrollWheelEventMomentumPhase, rawValue(s.momentumPhase));
  effects_.postPointerEvent(event);
  return {};
}

InputEventSinkResult CGEventInputSink::performSystemNavigation(Nav action) {
  Command command = kNavigationCommands[static_cast<std::size_t>(action)];
  bool isPinch = action == Nav::pinchIn || action == Nav::pinchOut;
  Nav shortcutOf = action;
  Mode mode = Mode::unknown;
  if (isPinch) {
    Mode observed = effects_.currentWorkspaceGestureMode();
    mode = workspaceTransition_.mode(observed, effects_.workspaceNow());
    std::optional<Nav> routed = pinchShortcut(action, mode);
    if (!routed) return dropped(command, Reason::workspaceRouteUnavailable);
    shortcutOf = *routed;
  }
  MacSystemShortcutResolution shortcut = systemShortcutProvider_->resolve(shortcutOf);
  if (!shortcut.ok()) return failed(command, InputEventSinkError::eventCreationFailed);
  std::vector<events::Event> keys = systemShortcutEventBuilder_.makeEvents(shortcut.value());
  // A shortcut this display cannot reproduce would press something else (Fn + F11 becomes
  // F11, full screen): nothing of it is posted and the launcher state is left as it was.
  if (!canPostAll(keys)) return dropped(command, Reason::unsupportedTarget);
  postSpaced(keys, effects_.postSystemNavigationEvent);
  if (isPinch) workspaceTransition_.didPost(action, mode, effects_.workspaceNow());
  return posted(command);
}

InputEventSinkResult CGEventInputSink::performTwoFingerAction(Finger action) {
  Command command = kTwoFingerCommands[static_cast<std::size_t>(action)];
  Mode mode = effects_.currentWorkspaceGestureMode();
  if (effects_.launcherDiagnosticsEnabled())
    StartupDiagnostics::launcherLogger().notice("launcher_two_finger requested=%{public}s mode=%{public}s",
                                                {kTwoFingerNames[static_cast<std::size_t>(action)], rawValue(mode)});
  switch (mode) {
    case Mode::normal:
    case Mode::desktop:
    case Mode::unknown: {
      std::optional<Point> current = effects_.currentPointerLocation();
      if (!current) return failed(command, InputEventSinkError::eventCreationFailed);
      MacPointerApplicationTargetResolution resolution = effects_.resolvePointerApplicationTarget(*current);
      if (const auto* rejection = std::get_if<MacPointerApplicationTargetRejection>(&resolution))
        return dropped(command, rejectionReason(*rejection));
      const auto& target = std::get<MacPointerApplicationTarget>(resolution);
      if (!target.isFrontmost) return dropped(command, Reason::backgroundTarget);
      std::optional<MacResolvedSystemShortcut> shortcut = MacTwoFingerShortcutRouter::shortcut(
          action, target.bundleIdentifier ? std::optional<std::string_view>(*target.bundleIdentifier) : std::nullopt);
      if (!shortcut) return dropped(command, Reason::unsupportedTarget);
      std::vector<events::Event> keys = systemShortcutEventBuilder_.makeEvents(*shortcut);
      if (!canPostAll(keys)) return dropped(command, Reason::unsupportedTarget);
      postSpaced(keys,
                 [&](const events::Event& e) { effects_.postApplicationActionEvent(e, target.processIdentifier); });
      return posted(command);
    }
    case Mode::launchpad:
    case Mode::systemOverlay: return dropped(command, Reason::systemOverlay);
    case Mode::legacyLaunchpad: {
      std::optional<MacResolvedSystemShortcut> shortcut;
      if (action == Finger::historyBack) shortcut = kLegacyPageBack;
      if (action == Finger::historyForward) shortcut = kLegacyPageForward;
      if (!shortcut) return dropped(command, Reason::unsupportedTarget);
      std::vector<events::Event> keys = systemShortcutEventBuilder_.makeEvents(*shortcut);
      if (!canPostAll(keys)) return dropped(command, Reason::unsupportedTarget);
      // The launcher may have closed while the shortcut was made: then the keys would reach
      // whatever is behind it.
      if (effects_.currentWorkspaceGestureMode() != Mode::legacyLaunchpad)
        return dropped(command, Reason::systemOverlay);
      postSpaced(keys, effects_.postSystemNavigationEvent);
      return posted(command);
    }
  }
  return dropped(command, Reason::systemOverlay);
}

InputEventSinkResult CGEventInputSink::performLookup() {
  std::optional<Point> current = effects_.currentPointerLocation();
  if (!current) return failed(Command::lookup, InputEventSinkError::eventCreationFailed);
  MacPointerApplicationTargetResolution resolution = effects_.resolvePointerApplicationTarget(*current);
  if (const auto* rejection = std::get_if<MacPointerApplicationTargetRejection>(&resolution))
    return dropped(Command::lookup, rejectionReason(*rejection));
  events::ProcessId pid = std::get<MacPointerApplicationTarget>(resolution).processIdentifier;
  // Control + Command + D, each key pressed and released in turn.
  struct Key {
    std::uint16_t code;
    bool down;
    std::uint64_t flags;
  };
  constexpr std::uint64_t control = events::EventFlags::control;
  constexpr std::uint64_t controlCommand = control | events::EventFlags::command;
  constexpr std::array<Key, 6> kLookUp{{{59, true, control},
                                        {55, true, controlCommand},
                                        {2, true, controlCommand},
                                        {2, false, controlCommand},
                                        {55, false, control},
                                        {59, false, 0}}};
  std::vector<events::Event> keys;
  keys.reserve(kLookUp.size());
  for (const Key& k : kLookUp) {
    events::Event e = events::Event::keyboard(source_, k.code, k.down);
    e.setFlags(k.flags);
    keys.push_back(e);
  }
  if (!canPostAll(keys)) return dropped(Command::lookup, Reason::unsupportedTarget);
  for (const events::Event& e : keys) effects_.postApplicationActionEvent(e, pid);
  return posted(Command::lookup);
}

bool CGEventInputSink::canPostAll(std::span<const events::Event> events) const {
  return std::all_of(events.begin(), events.end(),
                     [&](const events::Event& e) { return !effects_.canPostEvent || effects_.canPostEvent(e); });
}

void CGEventInputSink::postSpaced(const std::vector<events::Event>& events,
                                  const std::function<void(const events::Event&)>& post) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i > 0) effects_.waitBetweenSystemNavigationEvents();
    post(events[i]);
  }
}

void CGEventInputSink::record(Command command, Stage stage, Reason reason) {
  commandDiagnostics_->recordCommand(command, stage, reason, std::nullopt, std::nullopt, effects_.now());
}

InputEventSinkResult CGEventInputSink::posted(Command command) {
  record(command, Stage::posted, Reason::none);
  return {};
}

InputEventSinkResult CGEventInputSink::dropped(Command command, Reason reason) {
  record(command, Stage::dropped, reason);
  return {};
}

InputEventSinkResult CGEventInputSink::failed(Command command, InputEventSinkError error) {
  record(command, Stage::failed,
         error == InputEventSinkError::accessibilityPermissionDenied ? Reason::permissionDenied
                                                                     : Reason::eventCreationFailed);
  return error;
}

}  // namespace lq
