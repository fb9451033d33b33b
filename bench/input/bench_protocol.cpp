// Throughput of the input protocol's hot paths: parsing and validating the App's stream of
// pointer, scroll and button frames as a link delivers it, and encoding the helper's replies.
// The parse path must not allocate per frame: a counting hook on the global allocator checks it,
// each parse benchmark reports `allocations_per_frame`, and the program exits non-zero when a
// parse pass allocated.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <vector>

#include "AllocationCounter.h"
#include "protocol/LumiquillFrameParser.h"
#include "protocol/LumiquillProtocolCodec.h"

namespace {

std::atomic<bool> gParseAllocated{false};

}  // namespace

namespace lq {
namespace {

constexpr std::uint64_t kSession = 0x5EED5EED5EED5EEDull;
constexpr std::size_t kFrames = 100'000;

enum class Mix { pointer, touchpad };
enum class Reads { framePerRead, segments, bulk };

// The App's stream after a hello: pointer frames, or a touchpad mix of pointer frames with a
// scroll gesture and a click every so often. Sequences start at 1, as the parser expects.
Bytes makeStream(Mix mix) {
  Bytes stream;
  std::mt19937 random(42);
  std::uniform_int_distribution<std::int32_t> delta(-4096, 4096);
  std::uint64_t sequence = 1;
  std::uint32_t gesture = 1;
  auto add = [&](LumiquillProtocolMessage message) {
    auto bytes = LumiquillProtocolCodec::encode({kSession, sequence, sequence * 8000, std::move(message)});
    stream.insert(stream.end(), bytes->begin(), bytes->end());
    ++sequence;
  };
  while (sequence <= kFrames) {
    if (mix == Mix::touchpad && sequence % 100 == 0) {
      add(LumiquillButtonState{1, 1, 1});
      add(LumiquillButtonState{0, 1, 1});
      add(LumiquillScrollDelta{0, 0, LumiquillScrollPhase::began, LumiquillMomentumPhase::none, 0, gesture});
      for (int i = 0; i < 20; ++i)
        add(LumiquillScrollDelta{delta(random), delta(random), LumiquillScrollPhase::changed,
                                 LumiquillMomentumPhase::none, 0, gesture});
      add(LumiquillScrollDelta{0, 0, LumiquillScrollPhase::ended, LumiquillMomentumPhase::none, 0, gesture});
      ++gesture;
    } else {
      add(LumiquillPointerDelta{delta(random), delta(random)});
    }
  }
  return stream;
}

// Read sizes as links deliver them: one small frame per read (a finger moving slowly over a
// low-latency link), TCP segments of up to one Ethernet MSS, or large reads of a backlog.
std::vector<std::size_t> makeReads(const Bytes& stream, Reads reads) {
  std::vector<std::size_t> sizes;
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> segment(1, 1460);
  for (std::size_t at = 0; at < stream.size();) {
    std::size_t n = reads == Reads::framePerRead ? 48 : reads == Reads::segments ? segment(random) : 16384;
    n = std::min(n, stream.size() - at);
    sizes.push_back(n);
    at += n;
  }
  return sizes;
}

void parse(benchmark::State& state, Mix mix, Reads reads) {
  const Bytes stream = makeStream(mix);
  const auto sizes = makeReads(stream, reads);
  std::uint64_t frames = 0, allocations = 0;
  std::int64_t sink = 0;
  for (auto _ : state) {
    LumiquillFrameParser parser(4096);
    std::uint64_t before = bench::allocationCount();
    std::uint64_t now = 1'000'000;
    std::size_t at = 0;
    for (std::size_t n : sizes) {
      auto consumed = parser.append(ByteView(stream).subspan(at, n), now, [&](const LumiquillProtocolFrame& frame) {
        if (const auto* pointer = std::get_if<LumiquillPointerDelta>(&frame.message)) sink += pointer->deltaX;
        ++frames;
        return true;
      });
      if (!consumed.ok()) {
        state.SkipWithError(consumed.error().description().c_str());
        return;
      }
      at += n;
      now += 500;
    }
    allocations += bench::allocationCount() - before;
  }
  benchmark::DoNotOptimize(sink);
  if (allocations != 0) gParseAllocated = true;
  state.SetItemsProcessed(static_cast<std::int64_t>(frames));
  state.SetBytesProcessed(static_cast<std::int64_t>(stream.size() * state.iterations()));
  state.counters["allocations_per_frame"] = frames ? static_cast<double>(allocations) / frames : 0.0;
}

void BM_ParsePointerFramesPerRead(benchmark::State& s) { parse(s, Mix::pointer, Reads::framePerRead); }
void BM_ParsePointerSegments(benchmark::State& s) { parse(s, Mix::pointer, Reads::segments); }
void BM_ParsePointerBulk(benchmark::State& s) { parse(s, Mix::pointer, Reads::bulk); }
void BM_ParseTouchpadSegments(benchmark::State& s) { parse(s, Mix::touchpad, Reads::segments); }
void BM_ParseTouchpadBulk(benchmark::State& s) { parse(s, Mix::touchpad, Reads::bulk); }
BENCHMARK(BM_ParsePointerFramesPerRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParsePointerSegments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParsePointerBulk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseTouchpadSegments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseTouchpadBulk)->Unit(benchmark::kMillisecond);

// The helper's replies: acknowledgement, pong, status record and disconnect, in turn.
void BM_EncodeReplies(benchmark::State& state) {
  const std::vector<LumiquillProtocolMessage> replies{
      LumiquillHelloAcknowledgement{0, 1, 0, 0x721F, 4096, 1000},
      LumiquillPong{7, 123'456, 123'789},
      LumiquillUnknownOptional{0x0300, Bytes(180, '7')},
      LumiquillDisconnect{2, 0},
  };
  std::uint64_t sequence = 1, bytes = 0;
  for (auto _ : state) {
    for (const auto& reply : replies) {
      auto encoded = LumiquillProtocolCodec::encode({kSession, sequence, sequence * 1000, reply});
      ++sequence;
      bytes += encoded->size();
      benchmark::DoNotOptimize(encoded);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * replies.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodeReplies);

}  // namespace
}  // namespace lq

int main(int argc, char** argv) {
  return lq::bench::runBenchmarks(argc, argv, "bench_protocol", []() -> std::optional<std::string> {
    if (gParseAllocated) return "the parse path allocated memory per frame";
    return std::nullopt;
  });
}
