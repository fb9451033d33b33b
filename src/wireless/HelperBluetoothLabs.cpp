#include "wireless/HelperBluetoothLabs.h"

namespace lq {

void HelperBluetoothLabs::setEnabled(bool enabled, UserDefaults& defaults, NotificationCenter& center) {
  if (isEnabled(defaults) == enabled) return;
  defaults.setBool(key, enabled);
  center.post(didChange, &defaults);
}

}  // namespace lq
