#pragma once
// Scripted window list, running applications and preferences for tests.

#include <map>
#include <mutex>
#include <string>

#include "platform/workspace/PreferencesReader.h"
#include "platform/workspace/RunningApplications.h"
#include "platform/workspace/WindowList.h"

namespace lq::workspace::testing {

class FakeWindowList final : public WindowList {
 public:
  void setWindows(std::optional<std::vector<WindowListEntry>> windows) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(windows);
  }
  std::optional<std::vector<WindowListEntry>> onScreenWindows() override {
    std::lock_guard lock(mutex_);
    ++reads_;
    return windows_;
  }
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::vector<WindowListEntry>> windows_;
  int reads_ = 0;
};

class FakeRunningApplications final : public RunningApplications {
 public:
  void add(ProcessId pid, std::optional<std::string> bundleIdentifier) {
    std::lock_guard lock(mutex_);
    applications_[pid] = std::move(bundleIdentifier);
  }
  void setFrontmost(std::optional<ProcessId> pid) {
    std::lock_guard lock(mutex_);
    frontmost_ = pid;
  }
  std::optional<std::string> bundleIdentifier(ProcessId pid) override {
    std::lock_guard lock(mutex_);
    auto it = applications_.find(pid);
    return it == applications_.end() ? std::nullopt : it->second;
  }
  std::optional<ProcessId> frontmostApplicationPID() override {
    std::lock_guard lock(mutex_);
    return frontmost_;
  }

 private:
  std::mutex mutex_;
  std::map<ProcessId, std::optional<std::string>> applications_;
  std::optional<ProcessId> frontmost_;
};

class FakePreferencesReader final : public PreferencesReader {
 public:
  void setValue(std::string domain, std::string key, std::optional<PreferenceValue> value) {
    std::lock_guard lock(mutex_);
    if (value)
      values_.insert_or_assign(std::make_pair(std::move(domain), std::move(key)), std::move(*value));
    else
      values_.erase(std::make_pair(domain, key));
  }
  std::optional<PreferenceValue> copyAppValue(std::string_view key, std::string_view domain) override {
    std::lock_guard lock(mutex_);
    ++reads_;
    auto it = values_.find(std::make_pair(std::string(domain), std::string(key)));
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, PreferenceValue> values_;
  int reads_ = 0;
};

}  // namespace lq::workspace::testing
