#pragma once
// What a process killed in the middle of an atomic write leaves behind: the temporary files of
// the settings file and of keychain items, some of them complete private keys that were never
// used. Removed once at launch, before the settings are opened.

#include <cstddef>
#include <string_view>

namespace lq {

// Removes the stale temporary files of this user in the settings folder (those of
// "defaults.json") and in the keychain folder (those of item files) of `bundleIdentifier`,
// leaving every other file and every write in progress alone. Logs how many went.
void removeStaleTemporaryFilesAtLaunch(std::string_view bundleIdentifier);

}  // namespace lq
