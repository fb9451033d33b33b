#pragma once
// The event sink: turns each event of the safe input engine into input events and posts them.
// Pointer moves, buttons and scroll steps go to the HID event tap; system navigations become
// the user's system shortcuts (pinches routed by what the launcher shows); two-finger actions
// and Look Up become shortcuts posted to the application under the pointer. Pointer targets
// are planned so quick moves do not wait for the cursor, and kept on the displays; every plain
// pointer move is reported to the input-health monitor; every action's outcome is recorded in
// the support record.
//
// Every platform effect is an injected callback (Effects); defaultEffects() gives the real
// ones over a Platform. The engine calls send() only under its own lock, from whichever thread
// called it, so the sink keeps no lock of its own; send() blocks for the launcher probe (up to
// about 0.12 s), 0.02 s between the key events of a shortcut and the Accessibility calls of
// target resolution.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "diagnostics/SupportDiagnostics.h"
#include "input/InputEventSink.h"
#include "input/MacPointerApplicationTargetResolver.h"
#include "input/MacRelativePointerTargetPlanner.h"
#include "input/MacSystemShortcutEventBuilder.h"
#include "input/MacSystemShortcutProvider.h"
#include "input/MacWorkspaceGestureMode.h"
#include "input/MacWorkspaceGestureTransition.h"
#include "input/RuntimeInputHealthMonitor.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "platform/events/Cursor.h"
#include "platform/events/Displays.h"
#include "platform/events/Event.h"
#include "platform/events/Poster.h"
#include "platform/workspace/Accessibility.h"
#include "platform/workspace/RunningApplications.h"
#include "platform/workspace/WindowList.h"

namespace lq {

namespace events {
class X11EventSystem;
}

class CGEventInputSink final : public InputEventSink {
 public:
  // The user default that turns on the launcher's diagnostic log lines.
  static constexpr std::string_view kLauncherDiagnosticsKey = "LumiquillLauncherDiagnostics";
  static constexpr double kWaitBetweenShortcutEventsSeconds = 0.02;

  struct Effects {
    std::function<double()> workspaceNow;  // seconds of uptime
    std::function<bool()> hasPostEventAccess;
    std::function<void(const PointerPostObservation&)> postedPointerMovement;
    // Pointer, button and scroll events, to the HID event tap.
    std::function<void(const events::Event&)> postPointerEvent;
    // The key events of system navigations, to the HID event tap.
    std::function<void(const events::Event&)> postSystemNavigationEvent;
    std::function<void(const events::Event&, events::ProcessId)> postApplicationActionEvent;
    // Whether the display can deliver a key event as meant. A shortcut with a key it cannot
    // deliver is not posted at all and its action is recorded as dropped (`unsupportedTarget`).
    std::function<bool(const events::Event&)> canPostEvent;
    std::function<void()> waitBetweenSystemNavigationEvents;
    std::function<MacWorkspaceGestureMode()> currentWorkspaceGestureMode;
    std::function<MacPointerApplicationTargetResolution(Point)> resolvePointerApplicationTarget;
    std::function<double()> pointerNow;  // seconds of uptime
    std::function<Point(Point target, Point current)> constrainPointerTarget;
    // The cursor, as the location of a new, empty event; nothing when it cannot be read.
    std::function<std::optional<Point>()> currentPointerLocation;
    std::function<bool()> launcherDiagnosticsEnabled;
    std::function<Date()> now;  // dates of the support record's entries
  };

  // What the real effects stand on.
  struct Platform {
    std::shared_ptr<events::Poster> poster;
    std::shared_ptr<events::Cursor> cursor;
    std::shared_ptr<events::Displays> displays;
    std::shared_ptr<workspace::WindowList> windows;
    std::shared_ptr<workspace::RunningApplications> applications;
    std::shared_ptr<workspace::Accessibility> accessibility;
    std::shared_ptr<UserDefaults> defaults;
    std::int64_t majorVersion = 0;  // of the operating system, for launcher detection
    const Clock* clock = &Clock::system();
  };

  // The given events, cursor and displays; the Linux stand-ins for the window list,
  // Accessibility and running applications; the standard user defaults; the system clock.
  static Platform linuxPlatform(std::shared_ptr<events::Poster> poster, std::shared_ptr<events::Cursor> cursor,
                                std::shared_ptr<events::Displays> displays);
  // The same with the X11 poster for all three.
  static Platform linuxPlatform(std::shared_ptr<events::X11EventSystem> x11);
  // The real effects; postedPointerMovement reports nothing until the shell sets it.
  static Effects defaultEffects(const Platform& platform);
  // postedPointerMovement as the shell sets it: to the monitor while it lives.
  static std::function<void(const PointerPostObservation&)> forwardingTo(
      std::weak_ptr<RuntimeInputHealthMonitor> monitor);

  CGEventInputSink(Effects effects, std::shared_ptr<MacSystemShortcutProvider> systemShortcutProvider,
                   std::shared_ptr<SupportDiagnostics> commandDiagnostics = SupportDiagnostics::shared());

  InputEventSinkResult send(const InputSinkEvent& event) override;

  // The source every event is made from.
  const std::optional<events::EventSource>& source() const { return source_; }
  const MacRelativePointerTargetPlanner& pointerTargetPlanner() const { return pointerTargetPlanner_; }
  const MacWorkspaceGestureTransition& workspaceTransition() const { return workspaceTransition_; }

 private:
  InputEventSinkResult movePointer(const InputSinkEvent::Pointer& move);
  InputEventSinkResult postButton(const InputSinkEvent::Button& button);
  InputEventSinkResult postScroll(const InputSinkEvent::Scroll& scroll);
  InputEventSinkResult performSystemNavigation(LumiquillSystemNavigationAction action);
  InputEventSinkResult performTwoFingerAction(LumiquillTwoFingerAction action);
  InputEventSinkResult performLookup();

  // Whether every event can be delivered as meant.
  bool canPostAll(std::span<const events::Event> events) const;
  // Posts with a wait between consecutive events (not after the last).
  void postSpaced(const std::vector<events::Event>& events, const std::function<void(const events::Event&)>& post);
  void record(SupportDiagnostics::Command command, SupportDiagnostics::CommandStage stage,
              SupportDiagnostics::CommandReason reason);
  InputEventSinkResult posted(SupportDiagnostics::Command command);
  InputEventSinkResult dropped(SupportDiagnostics::Command command, SupportDiagnostics::CommandReason reason);
  InputEventSinkResult failed(SupportDiagnostics::Command command, InputEventSinkError error);

  Effects effects_;
  std::shared_ptr<MacSystemShortcutProvider> systemShortcutProvider_;
  std::shared_ptr<SupportDiagnostics> commandDiagnostics_;
  std::optional<events::EventSource> source_;
  MacSystemShortcutEventBuilder systemShortcutEventBuilder_;
  MacRelativePointerTargetPlanner pointerTargetPlanner_;
  MacWorkspaceGestureTransition workspaceTransition_;
};

}  // namespace lq
