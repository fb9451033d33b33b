#pragma once
// The experimental Bluetooth switch of the Labs menu: a flag in the user defaults and the
// notification posted when it changes. The shell's Labs menu writes it; the wireless runtime
// reads it and observes the notification (with the same user-defaults store as sender), so
// the two meet through these two names alone.

#include <string_view>

#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

namespace lq {

class HelperBluetoothLabs {
 public:
  HelperBluetoothLabs() = delete;

  // The flag; absent means off.
  static constexpr std::string_view key = "Lumiquill.HelperLabs.bluetooth.enabled.v1";
  // Posted with the user-defaults store as the notification's object.
  static constexpr std::string_view didChange = "LumiquillHelperBluetoothLabsDidChange";

  static bool isEnabled(const UserDefaults& defaults) { return defaults.boolValue(key); }

  // Stores `enabled` and posts didChange, but only when it differs from the current flag:
  // observers see one notification per real change, and setting the current value writes
  // nothing. Main thread.
  static void setEnabled(bool enabled, UserDefaults& defaults,
                         NotificationCenter& center = NotificationCenter::defaultCenter());
};

}  // namespace lq
