#include "directlink/HelperDirectLinkConnectionLifecycle.h"

#include <array>

namespace lq {
namespace {

using Phase = HelperDirectLinkConnectionPhase;
using Event = HelperDirectLinkConnectionEvent::Kind;
using Action = HelperDirectLinkConnectionAction;

enum class Condition { any, routeValid, routeInvalid, pathNotYetRecorded, pathAlreadyRecorded };
enum class Change { none, markPathRecorded, becomeAuthorized, reset };

struct Row {
  Phase phase;
  Event event;
  Condition condition;
  Action action;
  Change change;
};

// Before ready, a path update is recorded once whatever it shows; its route flag counts only
// once the connection is authorized.
constexpr std::array<Row, 16> transitions = {{
    {Phase::establishing, Event::pathObserved, Condition::pathNotYetRecorded, Action::recordPreReadyPath,
     Change::markPathRecorded},
    {Phase::establishing, Event::pathObserved, Condition::pathAlreadyRecorded, Action::ignore, Change::none},
    {Phase::establishing, Event::ready, Condition::routeValid, Action::authorize, Change::becomeAuthorized},
    {Phase::establishing, Event::ready, Condition::routeInvalid, Action::terminate, Change::reset},
    {Phase::establishing, Event::waiting, Condition::any, Action::ignore, Change::none},
    {Phase::establishing, Event::failed, Condition::any, Action::terminate, Change::reset},
    {Phase::establishing, Event::cancelled, Condition::any, Action::terminate, Change::reset},
    {Phase::establishing, Event::establishmentTimedOut, Condition::any, Action::terminate, Change::reset},
    {Phase::authorizedReady, Event::pathObserved, Condition::routeValid, Action::ignore, Change::none},
    {Phase::authorizedReady, Event::pathObserved, Condition::routeInvalid, Action::terminate, Change::reset},
    {Phase::authorizedReady, Event::ready, Condition::routeValid, Action::ignore, Change::none},
    {Phase::authorizedReady, Event::ready, Condition::routeInvalid, Action::terminate, Change::reset},
    {Phase::authorizedReady, Event::waiting, Condition::any, Action::terminate, Change::reset},
    {Phase::authorizedReady, Event::failed, Condition::any, Action::terminate, Change::reset},
    {Phase::authorizedReady, Event::cancelled, Condition::any, Action::terminate, Change::reset},
    {Phase::authorizedReady, Event::establishmentTimedOut, Condition::any, Action::ignore, Change::none},
}};

bool holds(Condition condition, const HelperDirectLinkConnectionLifecycle& state,
           const HelperDirectLinkConnectionEvent& event) {
  switch (condition) {
    case Condition::any: return true;
    case Condition::routeValid: return event.routeValid;
    case Condition::routeInvalid: return !event.routeValid;
    case Condition::pathNotYetRecorded: return !state.recordedPreReadyPath;
    case Condition::pathAlreadyRecorded: return state.recordedPreReadyPath;
  }
  return false;
}

}  // namespace

std::string_view rawValue(HelperDirectLinkConnectionAction action) {
  static constexpr std::array<std::string_view, 4> names = {"ignore", "recordPreReadyPath", "authorize", "terminate"};
  return names[static_cast<std::size_t>(action)];
}

HelperDirectLinkConnectionAction HelperDirectLinkConnectionLifecycle::handle(
    const HelperDirectLinkConnectionEvent& event) {
  if (!generation || *generation != event.generation || phase == Phase::idle) return Action::ignore;
  for (const auto& row : transitions) {
    if (row.phase != phase || row.event != event.kind || !holds(row.condition, *this, event)) continue;
    switch (row.change) {
      case Change::none: break;
      case Change::markPathRecorded: recordedPreReadyPath = true; break;
      case Change::becomeAuthorized: phase = Phase::authorizedReady; break;
      case Change::reset: reset(); break;
    }
    return row.action;
  }
  return Action::ignore;  // unreachable: the table covers every (phase, event) of a tracked connection
}

}  // namespace lq
