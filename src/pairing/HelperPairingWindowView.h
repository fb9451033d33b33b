#pragma once
// The pairing window controller's view: the toolkit-neutral pairing window of the user
// interface layer (platform/ui/PairingWindow.h), under the names the controller uses.

#include "platform/ui/PairingWindow.h"

namespace lq {

using HelperPairingWindowView = ui::PairingWindowView;
using HelperPairingSheetContent = ui::PairingSheetContent;

}  // namespace lq
