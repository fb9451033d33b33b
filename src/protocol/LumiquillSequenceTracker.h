#pragma once
// Sequence admission of one input session: only the next sequence is accepted, a repeat of one
// of the newest 64 accepted sequences is a duplicate to drop, anything else is a violation.
// A value type; not thread-safe.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/LumiquillProtocolError.h"

namespace lq {

class LumiquillSequenceTracker {
 public:
  enum class Disposition : std::uint8_t {
    expected,   // the next frame
    duplicate,  // repeats a recent sequence
  };

  static constexpr std::size_t duplicateWindow = 64;

  // What to do with a frame of `sequence`: `invalidSequence(0)` for 0, `sequenceViolation` when
  // it is neither expected nor recent. Does not change the tracker.
  LumiquillResult<Disposition> disposition(std::uint64_t sequence) const;

  // Records `sequence` as accepted: it joins the recent sequences (the oldest beyond 64 are
  // forgotten) and the next one is expected, wrapping from the largest value to 1.
  void commitExpected(std::uint64_t sequence);

  // The only sequence that may be accepted next; starts at 1.
  std::uint64_t expectedSequence() const { return expectedSequence_; }
  // The accepted sequences, oldest first, at most the newest 64.
  std::vector<std::uint64_t> recentSequences() const;

  bool operator==(const LumiquillSequenceTracker& other) const;

 private:
  bool isRecent(std::uint64_t sequence) const;

  std::uint64_t expectedSequence_ = 1;
  // A ring of the recent sequences: `recentCount_` entries starting at `oldest_`.
  std::array<std::uint64_t, duplicateWindow> recent_{};
  std::size_t oldest_ = 0;
  std::size_t recentCount_ = 0;
};

}  // namespace lq
