#include "diagnostics/SupportDiagnostics.h"

#include <algorithm>
#include <limits>

#include "diagnostics/RawValueTable.h"

namespace lq {
namespace {

constexpr std::array<std::string_view, 4> kFieldNames = {"connection", "accessibility", "wireless", "inputReadiness"};

constexpr std::array<std::string_view, 15> kValueNames = {
    "unknown",
    "disconnected",
    "usb",
    "wifi",
    "awdl",
    "bluetooth",
    "setupRequired",
    "denied",
    "granted",
    "enabled",
    "disabled",
    "ready",
    "inputNeedsRestart",
    "failed",
    "trustStoreUnreadable",
};

constexpr std::array<std::string_view, 29> kCommandNames = {
    "pointer",       "buttons",        "leftButtonDown", "leftButtonUp",    "rightButtonDown", "rightButtonUp",
    "scrollBegan",   "scrollChanged",  "scrollEnded",    "scrollCancelled", "momentumBegan",   "momentumChanged",
    "momentumEnded", "lookup",         "swipeUp",        "swipeDown",       "swipeLeft",       "swipeRight",
    "pinchIn",       "pinchOut",       "zoomIn",         "zoomOut",         "rotateClockwise", "rotateCounterclockwise",
    "historyBack",   "historyForward", "unknownAction",  "releaseAll",      "disconnect",
};

constexpr std::array<std::string_view, 4> kStageNames = {"received", "posted", "dropped", "failed"};

constexpr std::array<std::string_view, 14> kReasonNames = {
    "none",
    "permissionDenied",
    "protocolRejected",
    "inputFailure",
    "elementUnavailable",
    "processUnavailable",
    "windowUnavailable",
    "focusedWindowUnavailable",
    "pointerWindowIsNotFocused",
    "backgroundTarget",
    "systemOverlay",
    "workspaceRouteUnavailable",
    "unsupportedTarget",
    "eventCreationFailed",
};

static_assert(kFieldNames.size() == static_cast<std::size_t>(SupportDiagnostics::Field::inputReadiness) + 1);
static_assert(kValueNames.size() == static_cast<std::size_t>(SupportDiagnostics::Value::trustStoreUnreadable) + 1);
static_assert(kCommandNames.size() == static_cast<std::size_t>(SupportDiagnostics::Command::disconnect) + 1);
static_assert(kStageNames.size() == static_cast<std::size_t>(SupportDiagnostics::CommandStage::failed) + 1);
static_assert(kReasonNames.size() ==
              static_cast<std::size_t>(SupportDiagnostics::CommandReason::eventCreationFailed) + 1);

// The only event codes the record keeps: state milestones, session terminal reasons,
// wireless runtime failures and the pairing ceremony's steps.
const std::vector<std::string_view> kAllowedCodes = {
    "started",
    "inputEngine",
    "parser",
    "handshakeTimeout",
    "heartbeatTimeout",
    "unexpected",
    "sequence",
    "peerReceiveEnd",
    "peerDisconnect",
    "transportFailed",
    "path",
    "write",
    "queue",
    "stopped",
    "tlsRejected",
    "ownerRejected",
    "receiveException",
    "writeFailure",
    "hello_validated",
    "both_sas_displayed",
    "app_confirmed",
    "helper_allowed",
    "prepare_failed",
    "prepared",
    "activate_failed",
    "activated",
    "ack_failed",
    "complete",
    "timeout_hello",
    "timeout_confirmation",
    "timeout_commit",
    "cancelled",
};

// Action slots 1 to 13; every other slot is `unknownAction`.
constexpr std::array<SupportDiagnostics::Command, 13> kActionCommands = {
    SupportDiagnostics::Command::lookup,          SupportDiagnostics::Command::swipeUp,
    SupportDiagnostics::Command::swipeDown,       SupportDiagnostics::Command::swipeRight,
    SupportDiagnostics::Command::swipeLeft,       SupportDiagnostics::Command::pinchIn,
    SupportDiagnostics::Command::pinchOut,        SupportDiagnostics::Command::zoomIn,
    SupportDiagnostics::Command::zoomOut,         SupportDiagnostics::Command::rotateCounterclockwise,
    SupportDiagnostics::Command::rotateClockwise, SupportDiagnostics::Command::historyBack,
    SupportDiagnostics::Command::historyForward,
};

// By momentum phase (none is decided by the scroll phase) and by scroll phase.
constexpr std::array<SupportDiagnostics::Command, 4> kMomentumCommands = {
    SupportDiagnostics::Command::scrollChanged,  // unused: momentum phase none
    SupportDiagnostics::Command::momentumBegan,
    SupportDiagnostics::Command::momentumChanged,
    SupportDiagnostics::Command::momentumEnded,
};
constexpr std::array<SupportDiagnostics::Command, 5> kScrollCommands = {
    SupportDiagnostics::Command::scrollChanged,  // phase none: a plain wheel step
    SupportDiagnostics::Command::scrollBegan,   SupportDiagnostics::Command::scrollChanged,
    SupportDiagnostics::Command::scrollEnded,   SupportDiagnostics::Command::scrollCancelled,
};

// The order of the report's state lines.
constexpr std::array<SupportDiagnostics::Field, 4> kReportFieldOrder = {
    SupportDiagnostics::Field::connection,
    SupportDiagnostics::Field::accessibility,
    SupportDiagnostics::Field::inputReadiness,
    SupportDiagnostics::Field::wireless,
};

std::mutex sharedMutex;
std::shared_ptr<SupportDiagnostics>& sharedSlot() {
  static auto* slot = new std::shared_ptr<SupportDiagnostics>;  // never destroyed
  return *slot;
}

bool isInfoCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '_';
}

std::string formatRecord(const SupportDiagnostics::CommandEntry& entry) {
  std::string line = entry.firstDate.iso8601();
  line += " command=";
  line += SupportDiagnostics::rawValue(entry.command);
  line += " stage=";
  line += SupportDiagnostics::rawValue(entry.stage);
  if (entry.reason != SupportDiagnostics::CommandReason::none) {
    line += " reason=";
    line += SupportDiagnostics::rawValue(entry.reason);
  }
  if (entry.session) line += " session=" + std::to_string(*entry.session);
  if (entry.firstSequence) line += " seq=" + std::to_string(*entry.firstSequence);
  if (entry.count >= 2) {
    line += "..." + std::to_string(entry.lastSequence.value_or(0));
    line += " count=" + std::to_string(entry.count);
    line += " until=" + entry.lastDate.iso8601();
  }
  return line;
}

}  // namespace

std::shared_ptr<SupportDiagnostics> SupportDiagnostics::shared() {
  std::lock_guard lock(sharedMutex);
  auto& slot = sharedSlot();
  if (!slot) slot = std::make_shared<SupportDiagnostics>();
  return slot;
}

std::shared_ptr<SupportDiagnostics> SupportDiagnostics::setShared(std::shared_ptr<SupportDiagnostics> diagnostics) {
  std::lock_guard lock(sharedMutex);
  auto previous = std::move(sharedSlot());
  sharedSlot() = std::move(diagnostics);
  return previous;
}

void SupportDiagnostics::update(Field field, Value value, Date at, std::string detail) {
  std::lock_guard lock(mutex_);
  if (detail.empty())
    details_.erase(field);
  else
    details_[field] = std::move(detail);
  auto it = values_.find(field);
  if (it != values_.end() && it->second == value) return;
  values_[field] = value;
  std::string text(rawValue(field));
  text += '=';
  text += rawValue(value);
  appendLocked(at, std::move(text));
}

void SupportDiagnostics::appendLocked(Date at, std::string text) {
  if (!events_.empty() && events_.back().text == text) return;
  events_.push_back(Event{at, std::move(text)});
  while (events_.size() > kMaximumEvents) events_.pop_front();
}

void SupportDiagnostics::recordEvent(std::string_view code, Date at) {
  if (!isAllowedCode(code)) return;
  shared()->addEvent(code, at);
}

void SupportDiagnostics::addEvent(std::string_view code, Date at) {
  if (!isAllowedCode(code)) return;
  std::string text = "event=";
  text += code;
  std::lock_guard lock(mutex_);
  appendLocked(at, std::move(text));
}

bool SupportDiagnostics::isAllowedCode(std::string_view code) {
  return std::find(kAllowedCodes.begin(), kAllowedCodes.end(), code) != kAllowedCodes.end();
}

const std::vector<std::string_view>& SupportDiagnostics::allowedCodes() { return kAllowedCodes; }

void SupportDiagnostics::recordCommand(Command command, CommandStage stage, CommandReason reason,
                                       std::optional<std::uint64_t> session, std::optional<std::uint64_t> sequence,
                                       Date at) {
  constexpr auto kMaxU64 = std::numeric_limits<std::uint64_t>::max();
  std::lock_guard lock(mutex_);
  if (isContinuous(command) && reason == CommandReason::none && stage == CommandStage::received && !commands_.empty()) {
    auto& newest = commands_.back();
    bool absorbs = newest.command == command && newest.stage == stage && newest.reason == CommandReason::none &&
                   newest.session == session && at >= newest.lastDate &&
                   at.secondsSince(newest.firstDate) <= kMergeWindowSeconds && sequence && newest.lastSequence &&
                   *newest.lastSequence != kMaxU64 && *sequence == *newest.lastSequence + 1;
    if (absorbs) {
      newest.lastDate = at;
      newest.lastSequence = sequence;
      if (newest.count != kMaxU64) ++newest.count;
      return;
    }
  }
  commands_.push_back(CommandEntry{at, at, command, stage, reason, session, sequence, sequence, 1});
}

SupportDiagnostics::Value SupportDiagnostics::value(Field field) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(field);
  return it == values_.end() ? Value::unknown : it->second;
}

std::string SupportDiagnostics::detail(Field field) const {
  std::lock_guard lock(mutex_);
  auto it = details_.find(field);
  return it == details_.end() ? std::string() : it->second;
}

std::vector<SupportDiagnostics::Event> SupportDiagnostics::events() const {
  std::lock_guard lock(mutex_);
  return {events_.begin(), events_.end()};
}

std::vector<SupportDiagnostics::CommandEntry> SupportDiagnostics::commands() const {
  std::lock_guard lock(mutex_);
  return commands_.toVector();
}

std::string SupportDiagnostics::filteredInfoValue(const Bundle& bundle, std::string_view key) {
  auto text = bundle.infoString(key);
  if (!text || text->empty() || text->size() > 32 || !std::all_of(text->begin(), text->end(), isInfoCharacter))
    return "unknown";
  return *text;
}

std::string SupportDiagnostics::report(const Bundle& bundle, Date now, const OperatingSystemDescription& os) const {
  std::map<Field, Value> values;
  std::map<Field, std::string> details;
  std::vector<Event> events;
  std::vector<CommandEntry> commands;
  {
    std::lock_guard lock(mutex_);
    values = values_;
    details = details_;
    events.assign(events_.begin(), events_.end());
    commands = commands_.toVector();
  }

  std::vector<std::string> lines = {
      "Lumiquill Support Report v3",
      "Product: Lumiquill Helper",
      "Generated: " + now.iso8601(),
      "App: " + filteredInfoValue(bundle, info_keys::shortVersion) + " (" +
          filteredInfoValue(bundle, info_keys::version) + ")",
      "OS: " + os.name + "; kernel " + (os.kernel.empty() ? std::string("unknown") : os.kernel),
      "Local preview/export only. Nothing is sent automatically.",
      "History: this process only; up to " + std::to_string(kMaximumEvents) +
          " state/error events. Not a complete system log.",
      "unknown = not observed; not proof of denied permission.",
      // Peer-to-peer Wi-Fi (awdl) has no Linux counterpart, so the legend does not offer it.
      "connection is the current input status; wifi = LAN, bluetooth = BLE L2CAP. USB has priority.",
      "Denial fields describe observed errors, not a system permission query. unknown does not mean granted.",
      "",
      "State",
  };
  for (auto field : kReportFieldOrder) {
    auto it = values.find(field);
    std::string line(rawValue(field));
    line += ": ";
    line += rawValue(it == values.end() ? Value::unknown : it->second);
    if (auto detail = details.find(field); detail != details.end()) line += " " + detail->second;
    lines.push_back(std::move(line));
  }
  lines.emplace_back();
  lines.emplace_back("Recent events (oldest first)");
  if (events.empty()) lines.emplace_back("No events recorded in this process.");
  for (const auto& event : events) lines.push_back(event.date.iso8601() + " " + event.text);
  lines.emplace_back();
  lines.push_back("Recent command records (oldest first; up to " + std::to_string(kMaximumCommands) + ")");
  lines.emplace_back("Process-local only. Adjacent continuous frames may be grouped for up to one second.");
  lines.emplace_back("sent = local stream write completed, not peer receipt; received = decoded frame, not execution.");
  lines.emplace_back(
      "posted = OS event API called, not confirmation the target app acted. dropped/failed include the local reason.");
  lines.emplace_back(
      "session/sequence are ephemeral protocol frame IDs; outcome rows without IDs correlate by command/time.");
  if (commands.empty()) lines.emplace_back("No command records in this process.");
  for (const auto& entry : commands) lines.push_back(formatRecord(entry));

  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  return text;
}

std::string_view SupportDiagnostics::rawValue(Field field) { return rawValueIn(kFieldNames, field); }
std::string_view SupportDiagnostics::rawValue(Value value) { return rawValueIn(kValueNames, value); }
std::string_view SupportDiagnostics::rawValue(Command command) { return rawValueIn(kCommandNames, command); }
std::string_view SupportDiagnostics::rawValue(CommandStage stage) { return rawValueIn(kStageNames, stage); }
std::string_view SupportDiagnostics::rawValue(CommandReason reason) { return rawValueIn(kReasonNames, reason); }

std::optional<SupportDiagnostics::CommandReason> SupportDiagnostics::commandReason(std::string_view rawValue) {
  return caseNamed<CommandReason>(kReasonNames, rawValue);
}

bool SupportDiagnostics::isContinuous(Command command) {
  return command == Command::pointer || command == Command::scrollChanged || command == Command::momentumChanged;
}

std::optional<SupportDiagnostics::Command> SupportDiagnostics::commandForMessage(
    const LumiquillProtocolMessage& message) {
  struct Visitor {
    std::optional<Command> operator()(const LumiquillPointerDelta&) const { return Command::pointer; }
    std::optional<Command> operator()(const LumiquillButtonState& state) const {
      if (state.changedButtons == 1) return state.buttonsDown & 1 ? Command::leftButtonDown : Command::leftButtonUp;
      if (state.changedButtons == 2) return state.buttonsDown & 2 ? Command::rightButtonDown : Command::rightButtonUp;
      return Command::buttons;
    }
    std::optional<Command> operator()(const LumiquillScrollDelta& scroll) const {
      if (scroll.momentumPhase != LumiquillMomentumPhase::none)
        return kMomentumCommands[lq::rawValue(scroll.momentumPhase)];
      return kScrollCommands[lq::rawValue(scroll.phase)];
    }
    std::optional<Command> operator()(const LumiquillAction& action) const {
      if (action.slot >= 1 && action.slot <= kActionCommands.size()) return kActionCommands[action.slot - 1];
      return Command::unknownAction;
    }
    std::optional<Command> operator()(const LumiquillReleaseAll&) const { return Command::releaseAll; }
    std::optional<Command> operator()(const LumiquillDisconnect&) const { return Command::disconnect; }
    std::optional<Command> operator()(const LumiquillHello&) const { return std::nullopt; }
    std::optional<Command> operator()(const LumiquillHelloAcknowledgement&) const { return std::nullopt; }
    std::optional<Command> operator()(const LumiquillPing&) const { return std::nullopt; }
    std::optional<Command> operator()(const LumiquillPong&) const { return std::nullopt; }
    std::optional<Command> operator()(const LumiquillUnknownOptional&) const { return std::nullopt; }
  };
  return std::visit(Visitor{}, message);
}

}  // namespace lq
