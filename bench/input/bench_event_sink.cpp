// A pointer move through the safe input engine and the event sink (planner, display
// constraint, event, post), into the recording poster, and under X11 into the real poster.
//
// Recording: the cursor follows the posted events as a display would; the sink reads the
// cursor and the display list for every move, as on the real system. The variant with the
// health monitor hands every move to the monitor's queue (one queue hop per move).
//
// X11: registered only when $DISPLAY opens with XTEST (scripts/test runs the benchmarks on its
// Xvfb). Each move costs two round trips to the server (the cursor and the monitors) and one
// posted motion. `allocations_per_move` is reported for every variant; the recording path's
// one allocation is the display list's copy.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "AllocationCounter.h"
#include "input/CGEventInputSink.h"
#include "input/SafeInputEngine.h"
#include "platform/events/X11EventSystem.h"
#include "platform/events/testing/RecordingEventSystem.h"
#include "platform/workspace/LinuxWorkspace.h"

namespace lq {
namespace {

std::shared_ptr<MacSystemShortcutProvider> provider() {
  return std::make_shared<MacSystemShortcutProvider>(
      MacSystemShortcutProvider::symbolicHotKeys(std::make_shared<workspace::LinuxPreferencesReader>()));
}

// Moves back and forth by 3 points; one iteration is one move.
void moves(benchmark::State& state, SafeInputEngine& engine) {
  std::uint64_t count = 0;
  std::uint64_t before = bench::allocationCount();
  double dx = 3;
  for (auto _ : state) {
    if (!engine.movePointer(dx, 0)) {
      state.SkipWithError("the move failed");
      return;
    }
    dx = -dx;
    ++count;
  }
  std::uint64_t allocations = bench::allocationCount() - before;
  state.counters["allocations_per_move"] = count ? static_cast<double>(allocations) / static_cast<double>(count) : 0;
  state.SetItemsProcessed(static_cast<std::int64_t>(count));
}

void BM_PointerMoveRecording(benchmark::State& state, bool withMonitor) {
  auto system = std::make_shared<events::testing::RecordingEventSystem>();
  system->setKeepsEvents(false);
  system->setCursorLocation(Point{800, 500});
  system->setCursorFollowsPostedMouseEvents(true);
  auto effects = CGEventInputSink::defaultEffects(CGEventInputSink::linuxPlatform(system, system, system));
  std::shared_ptr<RuntimeInputHealthMonitor> monitor;
  if (withMonitor) {
    monitor = RuntimeInputHealthMonitor::make(
        std::make_shared<DispatchRuntimeInputHealthScheduler>(),
        std::make_shared<DispatchMainRuntimeInputHealthDeliverer>(makeSerialQueue("bench.main")),
        RuntimeInputHealthMonitor::defaultCursorLocation(system),
        RuntimeInputHealthMonitor::defaultIsNearDisplayEdge(system), RuntimeInputHealthMonitor::defaultNow(),
        [](std::uint64_t) {});
    monitor->sessionDidBecomeActive(1);
    effects.postedPointerMovement = CGEventInputSink::forwardingTo(monitor);
  }
  SafeInputEngine engine(std::make_shared<CGEventInputSink>(effects, provider(), std::make_shared<SupportDiagnostics>()),
                         true, nullptr);
  moves(state, engine);
  monitor.reset();
}

void BM_PointerMoveX11(benchmark::State& state, std::shared_ptr<events::X11EventSystem> x11) {
  auto effects = CGEventInputSink::defaultEffects(CGEventInputSink::linuxPlatform(x11));
  SafeInputEngine engine(std::make_shared<CGEventInputSink>(effects, provider(), std::make_shared<SupportDiagnostics>()),
                         true, nullptr);
  x11->post(events::Event::mouse(std::nullopt, events::EventType::mouseMoved, {800, 500}, events::MouseButton::left));
  moves(state, engine);
  x11->synchronize();
}

}  // namespace
}  // namespace lq

int main(int argc, char** argv) {
  using namespace lq;
  benchmark::RegisterBenchmark("BM_PointerMoveRecording", BM_PointerMoveRecording, false);
  benchmark::RegisterBenchmark("BM_PointerMoveRecordingWithHealthMonitor", BM_PointerMoveRecording, true);
  std::shared_ptr<events::X11EventSystem> x11;
  const char* display = std::getenv("DISPLAY");
  if (display && *display) {
    x11 = events::X11EventSystem::open();
    if (x11->hasPostEventAccess())
      benchmark::RegisterBenchmark("BM_PointerMoveX11", BM_PointerMoveX11, x11);
    else
      x11.reset();
  }
  if (!x11) std::fprintf(stderr, "bench_event_sink: no X display with XTEST; the X11 poster is not measured\n");
  return bench::runBenchmarks(argc, argv, "bench_event_sink", [] { return std::optional<std::string>(); });
}
