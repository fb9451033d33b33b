#include "platform/directlink/InterfaceType.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/directlink/DirectLinkProbe.h"

namespace lq::directlink {
namespace {

constexpr unsigned long arphrdEther = 1;       // ARPHRD_ETHER
constexpr unsigned long arphrdLoopback = 772;  // ARPHRD_LOOPBACK
constexpr unsigned long iffLoopback = 0x8;     // IFF_LOOPBACK

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<unsigned long> readNumber(const std::filesystem::path& path, int base) {
  auto text = readSmallFile(path);
  if (!text) return std::nullopt;
  try {
    std::size_t used = 0;
    unsigned long value = std::stoul(*text, &used, base);
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

// The DEVTYPE= line of a uevent file, or empty.
std::string deviceType(const std::filesystem::path& uevent) {
  auto text = readSmallFile(uevent);
  if (!text) return {};
  std::istringstream lines(*text);
  std::string line;
  constexpr std::string_view key = "DEVTYPE=";
  while (std::getline(lines, line)) {
    if (line.starts_with(key)) return line.substr(key.size());
  }
  return {};
}

bool isPlausibleInterfaceName(std::string_view name) {
  return !name.empty() && name.size() <= maximumInterfaceNameLength && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<InterfaceType> interfaceTypeOf(std::string_view interfaceName, const std::string& sysfsNetRoot) {
  if (!isPlausibleInterfaceName(interfaceName)) return std::nullopt;
  const std::filesystem::path dir = std::filesystem::path(sysfsNetRoot) / std::string(interfaceName);
  auto type = readNumber(dir / "type", 10);
  if (!type) return std::nullopt;
  auto flags = readNumber(dir / "flags", 16);
  if (*type == arphrdLoopback || (flags && (*flags & iffLoopback))) return InterfaceType::loopback;

  std::error_code ec;
  const std::string devtype = deviceType(dir / "uevent");
  if (std::filesystem::is_directory(dir / "wireless", ec) || std::filesystem::exists(dir / "phy80211", ec) ||
      devtype == "wlan") {
    return InterfaceType::wifi;
  }
  if (devtype == "wwan") return InterfaceType::cellular;
  if (*type == arphrdEther) return InterfaceType::wiredEthernet;
  return InterfaceType::other;
}

}  // namespace lq::directlink
