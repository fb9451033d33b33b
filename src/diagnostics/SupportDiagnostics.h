#pragma once
// The helper's process-local memory for support: four state fields, the newest 80 state and
// error events and the newest 100 input-command records, and the plain-text report (format
// version 3) the support window shows, copies and saves. Nothing is persisted or sent.
//
// Thread-safe: any thread may record. One lock guards the fields, events and records; it is
// never held while anything else runs, and the report is formatted outside it.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/BoundedRing.h"
#include "platform/Bundle.h"
#include "platform/Date.h"
#include "platform/OperatingSystem.h"
#include "protocol/LumiquillProtocolMessage.h"

namespace lq {

class SupportDiagnostics {
 public:
  enum class Field { connection, accessibility, wireless, inputReadiness };

  // `unknown` is only the reading of a field that was never set.
  enum class Value {
    unknown,
    disconnected,
    usb,
    wifi,
    awdl,
    bluetooth,
    setupRequired,
    denied,
    granted,
    enabled,
    disabled,
    ready,
    inputNeedsRestart,
    // wireless: on, but its service stopped after a failure and waits to be tried again.
    failed,
    // wireless: the trust store cannot be read (whether wireless is on or off).
    trustStoreUnreadable,
  };

  enum class Command {
    pointer,
    buttons,
    leftButtonDown,
    leftButtonUp,
    rightButtonDown,
    rightButtonUp,
    scrollBegan,
    scrollChanged,
    scrollEnded,
    scrollCancelled,
    momentumBegan,
    momentumChanged,
    momentumEnded,
    lookup,
    swipeUp,
    swipeDown,
    swipeLeft,
    swipeRight,
    pinchIn,
    pinchOut,
    zoomIn,
    zoomOut,
    rotateClockwise,
    rotateCounterclockwise,
    historyBack,
    historyForward,
    unknownAction,
    releaseAll,
    disconnect,
  };

  // received: a frame was decoded; posted: the event API was called.
  enum class CommandStage { received, posted, dropped, failed };

  enum class CommandReason {
    none,
    permissionDenied,
    protocolRejected,
    inputFailure,
    elementUnavailable,
    processUnavailable,
    windowUnavailable,
    focusedWindowUnavailable,
    pointerWindowIsNotFocused,
    backgroundTarget,
    systemOverlay,
    workspaceRouteUnavailable,
    unsupportedTarget,
    eventCreationFailed,
  };

  struct Event {
    Date date;
    std::string text;  // "event=<code>" or "<field>=<value>"
    bool operator==(const Event&) const = default;
  };

  struct CommandEntry {
    Date firstDate;
    Date lastDate;
    Command command = Command::pointer;
    CommandStage stage = CommandStage::received;
    CommandReason reason = CommandReason::none;
    std::optional<std::uint64_t> session;
    std::optional<std::uint64_t> firstSequence;
    std::optional<std::uint64_t> lastSequence;
    std::uint64_t count = 1;  // frames merged into this record
    bool operator==(const CommandEntry&) const = default;
  };

  static constexpr std::size_t kMaximumEvents = 80;
  static constexpr std::size_t kMaximumCommands = 100;
  // How long after its first frame a record of continuous frames may absorb further ones.
  static constexpr double kMergeWindowSeconds = 1.0;

  SupportDiagnostics() = default;
  SupportDiagnostics(const SupportDiagnostics&) = delete;
  SupportDiagnostics& operator=(const SupportDiagnostics&) = delete;

  // The one recorder of the process, made empty on first use. setShared() replaces it (tests)
  // and returns the previous one; null makes the next shared() start a fresh, empty record.
  // Callers that keep the old pointer keep recording there.
  static std::shared_ptr<SupportDiagnostics> shared();
  static std::shared_ptr<SupportDiagnostics> setShared(std::shared_ptr<SupportDiagnostics> diagnostics);

  // Stores the field's value; a change also records the event "<field>=<value>". `detail`
  // (the cause, a file) follows the value on the report's line; it is replaced with every
  // update, and its change alone records nothing.
  void update(Field field, Value value, Date at, std::string detail = {});

  // Records "event=<code>" on the shared recorder when the code is one of allowedCodes();
  // any other code is dropped without trace.
  static void recordEvent(std::string_view code, Date at);
  // The same on this recorder.
  void addEvent(std::string_view code, Date at);
  static bool isAllowedCode(std::string_view code);
  static const std::vector<std::string_view>& allowedCodes();

  // Records one command outcome. Received continuous frames (pointer, scroll and momentum
  // changes) of one session with consecutive sequence numbers merge into the newest record
  // for up to kMergeWindowSeconds after its first frame.
  void recordCommand(Command command, CommandStage stage, CommandReason reason, std::optional<std::uint64_t> session,
                     std::optional<std::uint64_t> sequence, Date at);

  // The plain-text report (lines joined by "\n", no trailing line feed). Version texts come
  // from `bundle`'s "CFBundleShortVersionString" and "CFBundleVersion" when they pass the
  // report's filter, "unknown" otherwise. The system line names the distribution and the
  // kernel release.
  std::string report(const Bundle& bundle, Date now,
                     const OperatingSystemDescription& os = operatingSystemDescription()) const;

  // Copies taken under the lock.
  Value value(Field field) const;
  std::string detail(Field field) const;
  std::vector<Event> events() const;
  std::vector<CommandEntry> commands() const;

  static std::string_view rawValue(Field field);
  static std::string_view rawValue(Value value);
  static std::string_view rawValue(Command command);
  static std::string_view rawValue(CommandStage stage);
  static std::string_view rawValue(CommandReason reason);
  // The reason whose name is `rawValue`, or nothing.
  static std::optional<CommandReason> commandReason(std::string_view rawValue);
  // pointer, scrollChanged and momentumChanged.
  static bool isContinuous(Command command);
  // The command an input message stands for; nothing for hello, acknowledgement, ping, pong
  // and unknown optional messages, which are not recorded.
  static std::optional<Command> commandForMessage(const LumiquillProtocolMessage& message);

  // An Info.plist value as the report shows it: the text when it is 1 to 32 characters of
  // 0-9, a-z, A-Z, ".", "-" and "_"; "unknown" otherwise.
  static std::string filteredInfoValue(const Bundle& bundle, std::string_view key);

 private:
  // REQUIRES: mutex_ held.
  void appendLocked(Date at, std::string text);

  mutable std::mutex mutex_;
  BoundedRing<CommandEntry, kMaximumCommands> commands_;  // fixed storage: recording never allocates
  std::map<Field, Value> values_;
  std::map<Field, std::string> details_;
  std::deque<Event> events_;
};

}  // namespace lq
