#pragma once
// Waiting for something another thread or process brings about, in integration tests only (unit
// tests run on virtual time and never wait).

#include <chrono>
#include <thread>

namespace lq::testing {

// Polls `condition` every few milliseconds until it holds (true) or `timeout` passes (false).
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace lq::testing
