#include "platform/dbus/testing/LogindMock.h"

#include <sdbus-c++/sdbus-c++.h>

#include <thread>

namespace lq::dbus::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

}  // namespace

LogindMock::LogindMock(const PrivateSystemBus& bus, std::chrono::milliseconds timeout) {
  client_ = bus.connect(error_);
  if (!client_) return;
  process_ = bus.start({"/usr/bin/python3", "-m", "dbusmock", "--template", "logind", "--system"}, "logind-mock");
  if (!process_.running()) {
    error_ = "cannot start /usr/bin/python3";
    return;
  }
  if (!waitForBusName(kService, timeout))
    error_ = "org.freedesktop.login1 did not appear on the private bus (python3-dbusmock missing?)";
}

LogindMock::~LogindMock() {
  client_.reset();
  process_.stop();
}

void LogindMock::prepareForSleep(bool start) {
  auto proxy = sdbus::createProxy(*client_, kService, kPath);
  proxy->callMethod("EmitSignal")
      .onInterface("org.freedesktop.DBus.Mock")
      .withArguments(std::string(kManager), std::string("PrepareForSleep"), std::string("b"),
                     std::vector<sdbus::Variant>{sdbus::Variant(start)});
}

std::vector<LogindMock::Inhibitor> LogindMock::inhibitors() {
  auto proxy = sdbus::createProxy(*client_, kService, kPath);
  using Entry = sdbus::Struct<std::string, std::string, std::string, std::string, std::uint32_t, std::uint32_t>;
  std::vector<Entry> entries;
  proxy->callMethod("ListInhibitors").onInterface(kManager).storeResultsTo(entries);
  std::vector<Inhibitor> out;
  for (const auto& entry : entries)
    out.push_back({std::get<0>(entry), std::get<1>(entry), std::get<2>(entry), std::get<3>(entry)});
  return out;
}

bool LogindMock::waitForInhibitors(std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (inhibitors().size() == count) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace lq::dbus::testing
