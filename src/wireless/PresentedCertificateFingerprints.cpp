#include "wireless/PresentedCertificateFingerprints.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>

namespace lq {
namespace {

constexpr std::size_t kKept = 32;
constexpr std::size_t kLargestKept = 16 * 1024;

// The last answers, newest first.
class Kept {
 public:
  std::optional<Bytes> find(ByteView der) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < count_; ++i) {
      if (std::ranges::equal(entries_[i].der, der)) {
        std::rotate(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(i),
                    entries_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        return entries_[0].fingerprint;
      }
    }
    return std::nullopt;
  }

  void keep(ByteView der, const Bytes& fingerprint) {
    if (der.size() > kLargestKept) return;
    std::lock_guard lock(mutex_);
    if (count_ < kKept) ++count_;
    std::rotate(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(count_ - 1),
                entries_.begin() + static_cast<std::ptrdiff_t>(count_));
    entries_[0] = {Bytes(der.begin(), der.end()), fingerprint};
  }

 private:
  struct Entry {
    Bytes der;
    Bytes fingerprint;
  };
  std::mutex mutex_;
  std::array<Entry, kKept> entries_;
  std::size_t count_ = 0;
};

Kept& kept() {
  static auto* made = new Kept;  // lives until exit: queue threads use it to the end
  return *made;
}

}  // namespace

Result<Bytes, TLSIdentityError> presentedCertificateFingerprint(ByteView certificateDER) {
  if (auto found = kept().find(certificateDER)) return *found;
  auto computed = ProductionTLSIdentityManager::canonicalPeerFingerprint(certificateDER);
  if (computed) kept().keep(certificateDER, *computed);
  return computed;
}

}  // namespace lq
