#pragma once
// The computer's names as the system keeps them: the "pretty" host name a person gave it
// (PRETTY_HOSTNAME in /etc/machine-info, systemd's file) and the kernel's host name. Read on
// each call; safe from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lq {

// PRETTY_HOSTNAME from the text of a machine-info file (environment-file syntax: one
// KEY=VALUE per line, "#" and ";" start comments, the value bare or in single or double quotes,
// a backslash takes the next character as it is outside single quotes). Nothing when the key
// is missing or its value is empty.
std::optional<std::string> prettyHostNameFromMachineInfo(std::string_view text);

// prettyHostNameFromMachineInfo of the file; nothing when it cannot be read.
std::optional<std::string> prettyHostName(const std::filesystem::path& machineInfo = "/etc/machine-info");

// The kernel's host name (gethostname); nothing when it is empty or cannot be read.
std::optional<std::string> processHostName();

}  // namespace lq
