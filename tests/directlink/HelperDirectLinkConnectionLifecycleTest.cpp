#include <gtest/gtest.h>

#include "directlink/HelperDirectLinkConnectionLifecycle.h"

namespace lq {
namespace {

using Phase = HelperDirectLinkConnectionPhase;
using Event = HelperDirectLinkConnectionEvent;
using Action = HelperDirectLinkConnectionAction;
using Lifecycle = HelperDirectLinkConnectionLifecycle;

constexpr std::uint64_t kGen = 7;

Lifecycle establishing(bool recorded = false) {
  Lifecycle l;
  l.begin(kGen);
  l.recordedPreReadyPath = recorded;
  return l;
}

Lifecycle authorized() {
  Lifecycle l = establishing();
  l.phase = Phase::authorizedReady;
  return l;
}

TEST(HelperDirectLinkConnectionLifecycle, TransitionTable) {
  const Lifecycle reset{};
  struct Case {
    const char* what;
    Lifecycle before;
    Event event;
    Action action;
    Lifecycle after;
  } cases[] = {
      {"first path before ready is recorded", establishing(), Event::pathObserved(kGen, false),
       Action::recordPreReadyPath, establishing(true)},
      {"route flag ignored before ready", establishing(), Event::pathObserved(kGen, true), Action::recordPreReadyPath,
       establishing(true)},
      {"second path before ready ignored", establishing(true), Event::pathObserved(kGen, false), Action::ignore,
       establishing(true)},
      {"ready on a valid route authorizes", establishing(), Event::ready(kGen, true), Action::authorize, authorized()},
      {"ready on an invalid route terminates", establishing(), Event::ready(kGen, false), Action::terminate, reset},
      {"waiting before ready ignored", establishing(), Event::waiting(kGen), Action::ignore, establishing()},
      {"failed before ready", establishing(), Event::failed(kGen), Action::terminate, reset},
      {"cancelled before ready", establishing(true), Event::cancelled(kGen), Action::terminate, reset},
      {"establishment timeout before ready", establishing(), Event::establishmentTimedOut(kGen), Action::terminate,
       reset},
      {"valid path after ready ignored", authorized(), Event::pathObserved(kGen, true), Action::ignore, authorized()},
      {"invalid path after ready terminates", authorized(), Event::pathObserved(kGen, false), Action::terminate, reset},
      {"valid ready again ignored", authorized(), Event::ready(kGen, true), Action::ignore, authorized()},
      {"invalid ready again terminates", authorized(), Event::ready(kGen, false), Action::terminate, reset},
      {"waiting after ready terminates", authorized(), Event::waiting(kGen), Action::terminate, reset},
      {"failed after ready", authorized(), Event::failed(kGen), Action::terminate, reset},
      {"cancelled after ready", authorized(), Event::cancelled(kGen), Action::terminate, reset},
      {"establishment timeout after ready ignored", authorized(), Event::establishmentTimedOut(kGen), Action::ignore,
       authorized()},
      {"stale generation changes nothing", authorized(), Event::failed(kGen - 1), Action::ignore, authorized()},
      {"stale generation before ready", establishing(), Event::ready(kGen + 1, true), Action::ignore, establishing()},
      {"idle ignores everything", reset, Event::ready(kGen, true), Action::ignore, reset},
  };
  for (auto c : cases) {
    Lifecycle l = c.before;
    EXPECT_EQ(l.handle(c.event), c.action) << c.what;
    EXPECT_EQ(l, c.after) << c.what;
  }
}

TEST(HelperDirectLinkConnectionLifecycle, IdlePhaseWithAGenerationStillIgnores) {
  Lifecycle l;
  l.generation = kGen;  // inconsistent record: the phase decides
  EXPECT_EQ(l.handle(Event::failed(kGen)), Action::ignore);
  EXPECT_EQ(l.generation, kGen);
}

TEST(HelperDirectLinkConnectionLifecycle, ANewConnectionStartsClean) {
  Lifecycle l = authorized();
  l.begin(kGen + 1);
  EXPECT_EQ(l.phase, Phase::establishing);
  EXPECT_FALSE(l.recordedPreReadyPath);
  EXPECT_EQ(l.handle(Event::failed(kGen)), Action::ignore);  // the old connection's event
  EXPECT_EQ(l.handle(Event::pathObserved(kGen + 1, false)), Action::recordPreReadyPath);
}

}  // namespace
}  // namespace lq
