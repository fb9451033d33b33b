#include "platform/dbus/LogindSleepObserver.h"

#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <optional>

#include "platform/Bundle.h"
#include "platform/Logger.h"

namespace lq::dbus {
namespace {

const Logger& logger() {
  static const Logger& logger = *new Logger(Bundle::main().bundleIdentifier().value_or("LumiquillHelper"), "Startup");
  return logger;
}

std::string describe(const sdbus::Error& error) { return error.getName() + ": " + error.getMessage(); }

}  // namespace

// Everything but the atomics and the start runs on the bus's thread.
struct LogindSleepObserver::Core : std::enable_shared_from_this<Core> {
  std::shared_ptr<SystemBus> bus;
  std::shared_ptr<SerialQueue> mainQueue;
  std::function<void()> willSleep;
  Options options;
  std::atomic<bool> stopped{false};
  std::atomic<bool> holding{false};

  std::unique_ptr<sdbus::IProxy> manager;
  sdbus::Slot match;
  std::optional<sdbus::UnixFd> inhibitor;
  // Counts Inhibit requests; a reply that is no longer the latest one is not kept (its
  // descriptor closes at once).
  std::uint64_t inhibitRequest = 0;
  bool sleeping = false;
  bool inhibitFailureLogged = false;

  void begin() {
    if (stopped) return;
    try {
      match = bus->connection().addMatch(std::string("type='signal',sender='") + kService + "',path='" + kPath +
                                             "',interface='" + kInterface + "',member='PrepareForSleep'",
                                         [weak = weak_from_this()](sdbus::Message& message) {
                                           if (auto self = weak.lock()) self->prepareForSleep(message);
                                         });
      manager = sdbus::createProxy(bus->connection(), kService, kPath);
    } catch (const sdbus::Error& error) {
      logger().error("sleep_observer available=false reason=match error=%{public}s", {describe(error)});
      return;
    }
    inhibit();
  }

  void inhibit() {
    if (stopped || inhibitor || !manager) return;
    const std::uint64_t request = ++inhibitRequest;
    try {
      manager->callMethodAsync("Inhibit")
          .onInterface(kInterface)
          .withArguments(std::string("sleep"), options.who, options.why, std::string("delay"))
          .uponReplyInvoke([weak = weak_from_this(), request](const sdbus::Error* error, sdbus::UnixFd fd) {
            if (auto self = weak.lock()) self->inhibited(request, error, std::move(fd));
          });
    } catch (const sdbus::Error& error) {
      inhibitFailed(error);
    }
  }

  void inhibited(std::uint64_t request, const sdbus::Error* error, sdbus::UnixFd fd) {
    if (error) {
      inhibitFailed(*error);
      return;
    }
    if (stopped || sleeping || request != inhibitRequest || !fd.isValid()) return;
    inhibitor = std::move(fd);
    holding = true;
  }

  void inhibitFailed(const sdbus::Error& error) {
    if (inhibitFailureLogged) return;
    inhibitFailureLogged = true;
    logger().error("sleep_observer inhibitor=false error=%{public}s", {describe(error)});
  }

  void prepareForSleep(sdbus::Message& message) {
    bool start = false;
    try {
      message >> start;
    } catch (const sdbus::Error&) {
      return;
    }
    if (stopped) return;
    if (!start) {
      sleeping = false;
      inhibit();
      return;
    }
    sleeping = true;
    ++inhibitRequest;  // a reply still on its way is not kept
    // The inhibitor is given back only once the helper has let go of its input.
    auto held = std::make_shared<std::optional<sdbus::UnixFd>>(std::move(inhibitor));
    inhibitor.reset();
    mainQueue->async([weak = weak_from_this(), bus = bus, held] {
      auto self = weak.lock();
      if (self && !self->stopped && self->willSleep) self->willSleep();
      // Closed on the bus thread, where a wake may meanwhile have taken a new one.
      bus->post([weak, held] {
        held->reset();
        if (auto self = weak.lock()) self->holding = self->inhibitor.has_value();
      });
    });
  }

  void teardown() {
    match.reset();
    inhibitor.reset();
    manager.reset();
    holding = false;
  }
};

std::shared_ptr<LogindSleepObserver> LogindSleepObserver::start(std::shared_ptr<SerialQueue> mainQueue,
                                                                std::function<void()> willSleep,
                                                                std::shared_ptr<SystemBus> bus, Options options) {
  auto core = std::make_shared<Core>();
  core->mainQueue = std::move(mainQueue);
  core->willSleep = std::move(willSleep);
  core->options = std::move(options);
  if (!bus) {
    auto shared = SystemBus::shared();
    if (!shared) {
      logger().error("sleep_observer available=false reason=system_bus error=%{public}s",
                     {shared.error().name + ": " + shared.error().message});
      return std::shared_ptr<LogindSleepObserver>(new LogindSleepObserver(std::move(core)));
    }
    bus = *shared;
  }
  core->bus = std::move(bus);
  core->bus->post([core] { core->begin(); });
  return std::shared_ptr<LogindSleepObserver>(new LogindSleepObserver(std::move(core)));
}

LogindSleepObserver::~LogindSleepObserver() { stop(); }

void LogindSleepObserver::stop() {
  if (core_->stopped.exchange(true)) return;
  if (core_->bus) core_->bus->post([core = core_] { core->teardown(); });
}

bool LogindSleepObserver::holdsInhibitor() const { return core_->holding; }

}  // namespace lq::dbus
