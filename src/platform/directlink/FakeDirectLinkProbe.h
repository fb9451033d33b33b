#pragma once
// Test double of DirectLinkProbe: answers from a table the test fills, "notDirectLink" for any
// other name, and counts the questions. Thread-safe.

#include <map>
#include <mutex>
#include <string>

#include "platform/directlink/DirectLinkProbe.h"

namespace lq::directlink {

class FakeDirectLinkProbe final : public DirectLinkProbe {
 public:
  void set(std::string name, DirectLinkProbeAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_[std::move(name)] = answer;
  }
  void prove(std::string name) { set(std::move(name), DirectLinkProbeAnswer::directLink); }

  DirectLinkProbeAnswer probe(std::string_view name) const override {
    std::lock_guard lock(mutex_);
    ++questions_[std::string(name)];
    auto it = answers_.find(std::string(name));
    return it == answers_.end() ? DirectLinkProbeAnswer::notDirectLink : it->second;
  }

  int questionsAbout(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = questions_.find(name);
    return it == questions_.end() ? 0 : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, DirectLinkProbeAnswer> answers_;
  mutable std::map<std::string, int> questions_;
};

}  // namespace lq::directlink
