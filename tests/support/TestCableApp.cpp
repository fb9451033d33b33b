#include "support/TestCableApp.h"

#include <chrono>

namespace lq::testing {

using Control = CableDeviceIdentityControl;

namespace {

constexpr Timeout kStepTimeout{10'000};

// One identity frame from `connection`: nothing when it closes, times out or sends something
// that is not a whole frame.
std::optional<Control::Message> receiveIdentityFrame(TestAppConnection& connection, Timeout timeout) {
  auto header = connection.receive(Control::headerLength, timeout);
  if (!header) return std::nullopt;
  const std::size_t length = (std::size_t{(*header)[10]} << 8) | (*header)[11];
  Bytes frame = std::move(*header);
  if (length > 0) {
    if (length > Control::maximumBodyLength) return std::nullopt;
    auto body = connection.receive(length, timeout);
    if (!body) return std::nullopt;
    frame.insert(frame.end(), body->begin(), body->end());
  }
  auto decoded = Control::decodeOne(frame);
  if (!decoded || !decoded->has_value()) return std::nullopt;
  return std::move(**decoded);
}

}  // namespace

struct TestCableApp::Slot {
  ConnectionRecord record;
  std::unique_ptr<TestAppConnection> connection;  // until acknowledged
  std::unique_ptr<TestApp> app;                   // once acknowledged
  TestAppConnection* live = nullptr;              // whichever of the two holds it
};

std::unique_ptr<TestCableApp> TestCableApp::listen(Options options, std::string* error) {
  auto app = std::make_unique<TestCableApp>(Private{}, std::move(options));
  net::ListenerConfiguration configuration;
  configuration.port = app->options_.port;
  auto made = net::Listener::make(configuration);
  if (auto* failure = std::get_if<net::NetError>(&made)) {
    if (error) *error = failure->description();
    return nullptr;
  }
  app->listener_ = std::get<std::shared_ptr<net::Listener>>(made);
  app->port_ = app->listener_->port().value_or(0);
  TestCableApp* self = app.get();
  app->listener_->setNewConnectionHandler([self](std::shared_ptr<net::Connection> c) { self->accepted(std::move(c)); });
  app->listener_->start(app->queue_);
  app->say("listening port=" + std::to_string(app->port_));
  if (!app->options_.serviceName.empty()) {
    auto advertiser = app->options_.advertiser ? app->options_.advertiser : net::ServiceAdvertiser::dnsSd();
    app->registration_ = advertiser->advertise(
        net::ServiceDescription{app->options_.serviceName, "_lumiquill._tcp", "local.", {}, {}}, app->port_,
        app->queue_, [self](const net::AdvertisementEvent& event) {
          if (event.kind == net::AdvertisementEvent::Kind::registered)
            self->say("advertised name=" + event.name);
          else
            self->say("advertising failed error=" + (event.error ? event.error->description() : std::string()));
        });
  }
  return app;
}

TestCableApp::TestCableApp(Private, Options options)
    : options_(std::move(options)), identity_(options_.displayName), fault_(options_.fault) {}

TestCableApp::~TestCableApp() {
  registration_.reset();
  if (listener_) {
    listener_->setNewConnectionHandler(nullptr);
    listener_->cancel();
  }
  queue_->sync([] {});
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (const auto& slot : slots_)
      if (slot->live) slot->live->close();
    threads.swap(threads_);
  }
  changed_.notify_all();
  for (auto& t : threads) t.join();
}

void TestCableApp::say(const std::string& line) {
  if (options_.report) options_.report(line);
}

Bytes TestCableApp::deviceIdentityID() const {
  std::lock_guard lock(mutex_);
  return identity_.deviceIdentityID();
}

void TestCableApp::setFault(CableProofFault fault) {
  std::lock_guard lock(mutex_);
  fault_ = fault;
}

void TestCableApp::accepted(std::shared_ptr<net::Connection> connection) {
  std::lock_guard lock(mutex_);
  if (closing_) return;
  auto slot = std::make_shared<Slot>();
  slot->record.index = static_cast<int>(slots_.size()) + 1;
  slots_.push_back(slot);
  threads_.emplace_back([this, slot, connection] { answer(slot, connection); });
}

void TestCableApp::answer(const std::shared_ptr<Slot>& slot, std::shared_ptr<net::Connection> connection) {
  const std::string n = "n=" + std::to_string(slot->record.index);
  auto adopted = TestAppConnection::adopt(std::move(connection));
  if (!adopted) {
    std::lock_guard lock(mutex_);
    slot->record.refused = true;
    changed_.notify_all();
    return;
  }
  TestAppConnection* live = adopted.get();
  {
    std::lock_guard lock(mutex_);
    slot->connection = std::move(adopted);
    slot->live = live;
    if (closing_) live->close();
    changed_.notify_all();
  }
  say("connection " + n);

  auto refuse = [&](const std::string& why) {
    {
      std::lock_guard lock(mutex_);
      slot->record.refused = true;
      changed_.notify_all();
    }
    say(why + " " + n);
  };
  auto message = receiveIdentityFrame(*live, kStepTimeout);
  const auto* challenge = message ? std::get_if<Control::Challenge>(&*message) : nullptr;
  if (!challenge) {
    refuse("no-challenge");
  } else {
    Bytes reply;
    std::uint64_t generation = 0;
    CableProofFault fault;
    {
      std::lock_guard lock(mutex_);
      slot->record.challenge = *challenge;
      fault = fault_;
      reply = identity_.answer(*challenge, fault);
      generation = identity_.lastRouteGeneration();
      changed_.notify_all();
    }
    say("challenge " + n + " route=" + challenge->helperRouteGeneration().string() +
        " nonce=" + toHex(challenge->nonce()) + " answer=" + std::string(cableProofFaultName(fault)));
    if (!reply.empty()) live->send(reply);
    auto reply2 = receiveIdentityFrame(*live, kStepTimeout);
    const auto* ack = reply2 ? std::get_if<Control::Acknowledgement>(&*reply2) : nullptr;
    bool valid = false;
    if (ack) {
      std::lock_guard lock(mutex_);
      valid = identity_.acceptsAcknowledgement(*ack, *challenge, generation);
    }
    if (!ack) {
      refuse("no-acknowledgement");
    } else if (!valid) {
      refuse("acknowledgement-refused");
    } else {
      {
        std::lock_guard lock(mutex_);
        slot->record.acknowledged = true;
        slot->app = TestApp::over(std::move(slot->connection));
        changed_.notify_all();
      }
      say("acknowledged " + n + " identity=" + toHex(ack->deviceIdentityID().bytes()) +
          " route=" + ack->helperRouteGeneration().string());
    }
  }
  // Report the helper's close, once.
  for (;;) {
    if (live->waitForClose(std::chrono::milliseconds(100))) break;
    std::lock_guard lock(mutex_);
    if (closing_) return;
  }
  say("closed " + n);
}

std::vector<TestCableApp::ConnectionRecord> TestCableApp::connections() const {
  std::lock_guard lock(mutex_);
  std::vector<ConnectionRecord> records;
  for (const auto& slot : slots_) records.push_back(slot->record);
  return records;
}

bool TestCableApp::waitForConnections(std::size_t count, Timeout timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    std::size_t live = 0;
    for (const auto& slot : slots_) live += slot->live || slot->record.refused ? 1 : 0;
    return live >= count;
  });
}

bool TestCableApp::waitForAcknowledged(std::size_t count, Timeout timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    std::size_t acknowledged = 0;
    for (const auto& slot : slots_) acknowledged += slot->record.acknowledged ? 1 : 0;
    return acknowledged >= count;
  });
}

bool TestCableApp::waitForClose(int index, Timeout timeout) {
  TestAppConnection* live = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (index < 1 || static_cast<std::size_t>(index) > slots_.size()) return false;
    live = slots_[static_cast<std::size_t>(index) - 1]->live;
  }
  return live && live->waitForClose(timeout);
}

TestApp* TestCableApp::latest() {
  std::lock_guard lock(mutex_);
  for (auto it = slots_.rbegin(); it != slots_.rend(); ++it)
    if ((*it)->app) return (*it)->app.get();
  return nullptr;
}

}  // namespace lq::testing
