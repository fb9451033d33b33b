#pragma once
// The wireless on/off switch, kept in the user defaults (absent means off).

#include <memory>
#include <string>

#include "platform/UserDefaults.h"

namespace lq {

class HelperWirelessPreference {
 public:
  virtual ~HelperWirelessPreference() = default;
  virtual bool isEnabled() const = 0;
  virtual void setEnabled(bool enabled) = 0;
};

class UserDefaultsHelperWirelessPreference final : public HelperWirelessPreference {
 public:
  // The helper's key.
  static constexpr std::string_view defaultKey = "wirelessEnabled";

  UserDefaultsHelperWirelessPreference(std::shared_ptr<UserDefaults> defaults, std::string key)
      : defaults_(std::move(defaults)), key_(std::move(key)) {}

  // The stored boolean; false when nothing is stored under the key.
  bool isEnabled() const override { return defaults_->boolValue(key_); }
  void setEnabled(bool enabled) override { defaults_->setBool(key_, enabled); }

 private:
  const std::shared_ptr<UserDefaults> defaults_;
  const std::string key_;
};

}  // namespace lq
