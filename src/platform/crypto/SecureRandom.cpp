#include "platform/crypto/SecureRandom.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace lq::crypto {

std::optional<Bytes> SecureRandom::bytes(std::size_t count) {
  Bytes out(count);
  if (!fill(out)) return std::nullopt;
  return out;
}

SecureRandom& SecureRandom::system() {
  static OpenSslSecureRandom* const instance = new OpenSslSecureRandom();
  return *instance;
}

bool OpenSslSecureRandom::fill(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    std::size_t chunk = std::min<std::size_t>(out.size(), INT_MAX);
    if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) return false;
    out = out.subspan(chunk);
  }
  return true;
}

void ScriptedSecureRandom::append(ByteView bytes) {
  std::lock_guard lock(mutex_);
  if (!steps_.empty() && !steps_.back().failure) {
    steps_.back().bytes.insert(steps_.back().bytes.end(), bytes.begin(), bytes.end());
  } else {
    steps_.push_back(Step{false, Bytes(bytes.begin(), bytes.end())});
  }
}

void ScriptedSecureRandom::appendFailure() {
  std::lock_guard lock(mutex_);
  steps_.push_back(Step{true, {}});
}

std::size_t ScriptedSecureRandom::available() const {
  std::lock_guard lock(mutex_);
  return steps_.empty() || steps_.front().failure ? 0 : steps_.front().bytes.size();
}

bool ScriptedSecureRandom::fill(std::span<std::uint8_t> out) {
  std::lock_guard lock(mutex_);
  if (steps_.empty()) return false;
  Step& front = steps_.front();
  if (front.failure) {
    steps_.pop_front();
    return false;
  }
  if (front.bytes.size() < out.size()) return false;
  std::copy_n(front.bytes.begin(), out.size(), out.begin());
  front.bytes.erase(front.bytes.begin(), front.bytes.begin() + static_cast<std::ptrdiff_t>(out.size()));
  if (front.bytes.empty()) steps_.pop_front();
  return true;
}

}  // namespace lq::crypto
