#include "platform/directlink/DirectLinkProbe.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace lq::directlink {
namespace {

static_assert(maximumInterfaceNameLength + 1 == IFNAMSIZ);

// Kernel drivers that put a phone's or tablet's USB networking on an interface, and nothing
// else. The App runs on iPhone and iPad, whose USB link (tethering and the newer NCM mode
// alike) is driven by "ipheth", a driver that binds only to Apple's USB vendor and product IDs.
//
// Deliberately absent: the generic class drivers "cdc_ether", "cdc_ncm", "rndis_host",
// "cdc_eem" and "cdc_subset". They drive Android tethering, but equally every ordinary USB
// Ethernet adapter and docking station that speaks the class protocol. Allowing them would let
// an adapter plugged into a LAN prove that LAN as "the cable", and then any host on it could
// drive the pointer over plain TCP. No App runs on Android, so nothing is lost by refusing them.
constexpr std::array<std::string_view, 1> phoneUsbNetworkingDrivers = {"ipheth"};

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int openControlSocket() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 && errno == EAFNOSUPPORT) fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return fd;
}

class KernelDirectLinkProbe final : public DirectLinkProbe {
 public:
  DirectLinkProbeAnswer probe(std::string_view name) const override {
    if (name.empty() || name.size() > maximumInterfaceNameLength || name.find('\0') != std::string_view::npos) {
      return DirectLinkProbeAnswer::notDirectLink;
    }
    FileDescriptor socket(openControlSocket());
    if (socket.get() < 0) return DirectLinkProbeAnswer::queryFailed;

    ethtool_drvinfo info{};
    info.cmd = ETHTOOL_GDRVINFO;
    ifreq request{};
    std::memcpy(request.ifr_name, name.data(), name.size());  // zero-filled, so NUL-terminated
    request.ifr_data = reinterpret_cast<char*>(&info);        // kernel ABI, not a wire format
    if (::ioctl(socket.get(), SIOCETHTOOL, &request) != 0) return DirectLinkProbeAnswer::queryFailed;

    std::string_view driver(info.driver, ::strnlen(info.driver, sizeof info.driver));
    return isPhoneUsbNetworkingDriver(driver) ? DirectLinkProbeAnswer::directLink
                                              : DirectLinkProbeAnswer::notDirectLink;
  }
};

}  // namespace

bool isPhoneUsbNetworkingDriver(std::string_view driverName) {
  return std::find(phoneUsbNetworkingDrivers.begin(), phoneUsbNetworkingDrivers.end(), driverName) !=
         phoneUsbNetworkingDrivers.end();
}

const DirectLinkProbe& systemDirectLinkProbe() {
  static const KernelDirectLinkProbe probe;
  return probe;
}

}  // namespace lq::directlink

extern "C" int lumiquill_helper_is_direct_link_interface(const char* interfaceName) {
  if (interfaceName == nullptr) return 0;
  // Read at most one byte past the longest name: enough to refuse a longer one.
  std::size_t length = ::strnlen(interfaceName, lq::directlink::maximumInterfaceNameLength + 1);
  return lq::directlink::systemDirectLinkProbe().isDirectLink(std::string_view(interfaceName, length)) ? 1 : 0;
}
