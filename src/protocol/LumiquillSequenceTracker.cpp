#include "protocol/LumiquillSequenceTracker.h"

#include "platform/Generation.h"

namespace lq {

LumiquillResult<LumiquillSequenceTracker::Disposition> LumiquillSequenceTracker::disposition(
    std::uint64_t sequence) const {
  if (sequence == 0) return LumiquillProtocolError::invalidSequence(0);
  if (sequence == expectedSequence_) return Disposition::expected;
  if (isRecent(sequence)) return Disposition::duplicate;
  return LumiquillProtocolError::sequenceViolation(expectedSequence_, sequence);
}

void LumiquillSequenceTracker::commitExpected(std::uint64_t sequence) {
  if (recentCount_ < duplicateWindow) {
    recent_[(oldest_ + recentCount_) % duplicateWindow] = sequence;
    ++recentCount_;
  } else {
    recent_[oldest_] = sequence;  // replaces the oldest, which the newest 64 no longer hold
    oldest_ = (oldest_ + 1) % duplicateWindow;
  }
  // The same rule as generation numbers: the largest value is followed by 1, never by 0.
  expectedSequence_ = Generation::next(sequence);
}

std::vector<std::uint64_t> LumiquillSequenceTracker::recentSequences() const {
  std::vector<std::uint64_t> out;
  out.reserve(recentCount_);
  for (std::size_t i = 0; i < recentCount_; ++i) out.push_back(recent_[(oldest_ + i) % duplicateWindow]);
  return out;
}

bool LumiquillSequenceTracker::isRecent(std::uint64_t sequence) const {
  for (std::size_t i = 0; i < recentCount_; ++i)
    if (recent_[i] == sequence) return true;  // order does not matter for membership
  return false;
}

bool LumiquillSequenceTracker::operator==(const LumiquillSequenceTracker& other) const {
  return expectedSequence_ == other.expectedSequence_ && recentSequences() == other.recentSequences();
}

}  // namespace lq
