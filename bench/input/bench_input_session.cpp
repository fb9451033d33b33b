// Pointer frames through the whole input path: an active input session parses each frame,
// checks its deadlines and the permission, records the command and moves the pointer through
// the safe input engine into a recording sink. Frames arrive as a link delivers them at
// 120 Hz (one frame per read, 8 ms apart), or as a backlog of many frames in one read. Each
// benchmark iteration is one read, so the time per iteration of the per-read benchmarks is the
// time per frame; they run with repetitions for the median.
//
// A counting hook on the global allocator reports `allocations_per_frame`. Session, engine,
// sink and the support record's command list (fixed storage) allocate nothing per frame, with
// or without the support record: the program exits non-zero when any frame allocates.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "AllocationCounter.h"
#include "input/MacInputSession.h"
#include "input/testing/RecordingInputEventSink.h"
#include "input/testing/SampleHelperInformation.h"
#include "protocol/LumiquillProtocolCodec.h"

namespace {

std::atomic<bool> gAllocatedPerFrame{false};

}  // namespace

namespace lq {
namespace {

constexpr std::uint64_t kSession = 0x5EED5EED5EED5EEDull;
constexpr std::size_t kFrames = 100'000;
constexpr std::uint64_t kFrameIntervalMicros = 8'000;  // 120 Hz
constexpr std::size_t kBacklogFrames = 64;

// Uptime and date stepped by the benchmark, without a lock: the records' dates move as the
// frames' times do.
class SteppingClock final : public Clock {
 public:
  std::uint64_t uptimeMicros() const override { return uptime_; }
  Date now() const override { return Date{800'000'000.0 + static_cast<double>(uptime_) / 1e6}; }
  void set(std::uint64_t uptime) { uptime_ = uptime; }

 private:
  std::uint64_t uptime_ = 0;
};

// The App's pointer frames after its hello, sequences from 2, with their offsets.
struct PointerStream {
  Bytes bytes;
  std::vector<std::size_t> offsets;  // kFrames + 1 entries
};

const PointerStream& pointerStream() {
  static const PointerStream stream = [] {
    PointerStream s;
    std::mt19937 random(42);
    std::uniform_int_distribution<std::int32_t> delta(-4096, 4096);
    for (std::size_t i = 0; i < kFrames; ++i) {
      s.offsets.push_back(s.bytes.size());
      auto frame = LumiquillProtocolCodec::encode(
          {kSession, i + 2, i * kFrameIntervalMicros, LumiquillPointerDelta{delta(random), delta(random)}});
      s.bytes.insert(s.bytes.end(), frame->begin(), frame->end());
    }
    s.offsets.push_back(s.bytes.size());
    return s;
  }();
  return stream;
}

// One active session over a fresh engine and recording sink, as a transport holds it.
class Rig {
 public:
  explicit Rig(bool recordsCommands) {
    sink_->reserve(kFrames + 16);
    session_ = std::make_unique<MacInputSession>(
        engine_, now_, 0x721F, 4096, lq::testing::sampleHelperInformation(), [] { return true; }, clock_,
        recordsCommands ? std::make_shared<SupportDiagnostics>() : nullptr);
    auto hello = LumiquillProtocolCodec::encode({kSession, 1, 0, LumiquillHello{0x1F, 4096, 1000}});
    ok_ = session_->receive(*hello, now_).size() == 2 && session_->state().kind() == MacInputSessionState::Kind::active;
  }

  bool ok() const { return ok_; }
  bool isActive() const { return session_->state().kind() == MacInputSessionState::Kind::active; }
  std::size_t posted() const { return sink_->postedCount(); }

  // Delivers frames [first, last) of the stream in one read.
  bool deliver(std::size_t first, std::size_t last) {
    const PointerStream& s = pointerStream();
    now_ += kFrameIntervalMicros;
    clock_.set(now_);
    ByteView bytes(s.bytes.data() + s.offsets[first], s.offsets[last] - s.offsets[first]);
    return session_->receive(bytes, now_).empty();
  }

 private:
  std::shared_ptr<testing::RecordingInputEventSink> sink_ = std::make_shared<testing::RecordingInputEventSink>();
  std::shared_ptr<SafeInputEngine> engine_ = std::make_shared<SafeInputEngine>(sink_, true, nullptr);
  SteppingClock clock_;
  std::unique_ptr<MacInputSession> session_;
  std::uint64_t now_ = 1'000'000;
  bool ok_ = false;
};

void pointerFrames(benchmark::State& state, std::size_t framesPerRead, bool recordsCommands = true) {
  pointerStream();
  auto rig = std::make_unique<Rig>(recordsCommands);
  std::size_t next = 0;
  std::uint64_t frames = 0, allocations = 0, posted = 0;
  std::uint64_t before = bench::allocationCount();
  for (auto _ : state) {
    if (next + framesPerRead > kFrames) {
      // The stream is used up: a new session, outside the measurement.
      state.PauseTiming();
      allocations += bench::allocationCount() - before;
      posted += rig->posted();
      rig.reset();
      rig = std::make_unique<Rig>(recordsCommands);
      next = 0;
      before = bench::allocationCount();
      state.ResumeTiming();
    }
    if (!rig->deliver(next, next + framesPerRead)) {
      state.SkipWithError("the session replied to a pointer frame");
      return;
    }
    next += framesPerRead;
    frames += framesPerRead;
  }
  allocations += bench::allocationCount() - before;
  posted += rig->posted();
  if (!rig->ok() || !rig->isActive() || posted != frames) {
    state.SkipWithError("frames were lost on the way to the sink");
    return;
  }
  const double perFrame = frames ? static_cast<double>(allocations) / static_cast<double>(frames) : 0.0;
  if (allocations > 0) gAllocatedPerFrame = true;
  state.SetItemsProcessed(static_cast<std::int64_t>(frames));
  state.counters["frames_per_read"] = static_cast<double>(framesPerRead);
  state.counters["allocations_per_frame"] = perFrame;
}

// One pointer frame per read: per iteration, one frame.
void BM_PointerFramePerRead(benchmark::State& state) { pointerFrames(state, 1); }
// The same without a support record: session, engine and sink alone.
void BM_PointerFramePerReadUnrecorded(benchmark::State& state) { pointerFrames(state, 1, false); }
// A backlog of 64 frames in one read: per iteration, 64 frames.
void BM_PointerFramesBacklog(benchmark::State& state) { pointerFrames(state, kBacklogFrames); }

BENCHMARK(BM_PointerFramePerRead)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PointerFramePerReadUnrecorded)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PointerFramesBacklog)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace lq

int main(int argc, char** argv) {
  return lq::bench::runBenchmarks(argc, argv, "bench_input_session", []() -> std::optional<std::string> {
    if (gAllocatedPerFrame) return "the pointer path allocated memory per frame";
    return std::nullopt;
  });
}
