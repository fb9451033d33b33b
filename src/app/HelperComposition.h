#pragma once
// The delegate's production collaborators, apart from the toolkit (the entry adds the Qt
// presenters, the tray item and the process's end): the X11 event system, the Linux stand-ins
// of the window server's services, the cable connector, the trust store in the file keychain,
// the wireless composition root, the pairing flows and the wireless menu, the relauncher that
// spawns this program again, and logind for sleep.

#include "app/AppDelegate.h"

namespace lq {

AppDelegateEnvironment makeProductionEnvironment();

}  // namespace lq
