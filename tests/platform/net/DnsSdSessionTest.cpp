// The DNS-SD layer over a daemon that comes late, goes and comes back: what is re-registered,
// re-browsed and resolved, what the requesters are told, and what the log says. The daemon is a
// fake and time is virtual.

#include "platform/net/detail/DnsSdSession.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include "FakeDnsSdDaemon.h"
#include "platform/Logger.h"
#include "platform/testing/VirtualTime.h"

namespace lq::net::testing {
namespace {

using namespace std::chrono_literals;
using Status = detail::DnsSdDaemon::Status;
using PublishEvent = detail::DnsSdDaemon::PublishEvent;
using BrowseEvent = detail::DnsSdDaemon::BrowseEvent;
using ResolveEvent = detail::DnsSdDaemon::ResolveEvent;
namespace codes = detail::dnsSdError;

const ServiceDescription kWifi{"", "_lumiquill-wifi._tcp", "local.", {}, {}};
const ServiceDescription kPairing{"Lumiquill Pairing", "_lumiquill-wifi._tcp", "local.", {}, {}};
const ServiceDescription kRecovery{"Lumiquill Recovery", "_lumiquill-recover._tcp", "local.", {}, {}};
const BrowseDescriptor kCable{"_lumiquill._tcp", ""};

std::uint32_t loopbackIndex() { return ::if_nametoindex("lo"); }

detail::DnsSdSighting sighting(const std::string& name, int protocol = 0) {
  return {name, "_lumiquill._tcp", "local.", loopbackIndex(), protocol};
}

BrowseResult resultOf(const std::string& name) {
  return {ServiceEndpoint{name, "_lumiquill._tcp", "local.", std::nullopt}, {*interfaceNamed("lo")}};
}

// What one browser reported, in order.
struct Browsing {
  std::shared_ptr<Browser> browser;
  std::vector<BrowserState> states;
  std::vector<std::vector<BrowseResult>> results;

  BrowserState::Kind state() const { return states.empty() ? BrowserState::Kind::setup : states.back().kind; }
};

// One session over a fake daemon on a virtual queue; requesters on another virtual queue.
struct SessionLab {
  lq::testing::VirtualScheduler scheduler;
  std::shared_ptr<lq::testing::VirtualQueue> dnssd = scheduler.makeQueue("test.dnssd");
  std::shared_ptr<lq::testing::VirtualQueue> requester = scheduler.makeQueue("test.requester");
  std::shared_ptr<FakeDnsSdDaemon::Script> daemon = [this] {
    auto script = std::make_shared<FakeDnsSdDaemon::Script>();
    script->queue = dnssd;
    return script;
  }();
  std::shared_ptr<detail::DnsSdSession> session =
      detail::DnsSdSession::make(dnssd, std::make_unique<FakeDnsSdDaemon>(daemon));
  ScopedLogCapture capture;

  ~SessionLab() { scheduler.runUntilIdle(); }

  void run() { scheduler.runUntilIdle(); }
  void status(Status next) {
    daemon->setStatus(next);
    run();
  }
  void bringUp() {
    run();
    status(Status::running);
    capture.sink().clear();
  }

  std::unique_ptr<ServiceRegistration> advertise(const ServiceDescription& service,
                                                 std::vector<AdvertisementEvent>& events) {
    return session->advertiser()->advertise(service, 4242, requester,
                                            [&events](const AdvertisementEvent& e) { events.push_back(e); });
  }

  std::unique_ptr<Browsing> browse(BrowseDescriptor descriptor = kCable) {
    auto browsing = std::make_unique<Browsing>();
    browsing->browser = session->makeBrowser(std::move(descriptor), {});
    auto* b = browsing.get();
    browsing->browser->setStateHandler([b](const BrowserState& s) { b->states.push_back(s); });
    browsing->browser->setResultsHandler([b](const std::vector<BrowseResult>& r) { b->results.push_back(r); });
    browsing->browser->start(requester);
    return browsing;
  }

  std::size_t lines(std::string_view fragment) {
    std::size_t n = 0;
    for (const auto& m : capture.sink().messages()) n += m.find(fragment) != std::string::npos ? 1 : 0;
    return n;
  }
};

std::size_t failures(const std::vector<AdvertisementEvent>& events) {
  std::size_t n = 0;
  for (const auto& e : events) n += e.kind == AdvertisementEvent::Kind::failed ? 1 : 0;
  return n;
}

TEST(DnsSdSessionTest, ServicesAndBrowsesAskedForBeforeTheDaemonRunsStartWhenItComes) {
  SessionLab lab;
  std::vector<AdvertisementEvent> events;
  auto registration = lab.advertise(kWifi, events);
  auto browsing = lab.browse();
  lab.run();

  // The connection is open; the daemon does not answer yet.
  EXPECT_EQ(lab.daemon->opens, 1);
  EXPECT_TRUE(lab.daemon->publications.empty());
  EXPECT_TRUE(lab.daemon->browses.empty());
  EXPECT_TRUE(events.empty()) << "a daemon that is not there yet is no failure";
  ASSERT_EQ(browsing->state(), BrowserState::Kind::waiting);
  ASSERT_TRUE(browsing->states.back().error);
  EXPECT_EQ(browsing->states.back().error->code, codes::serviceNotRunning);
  EXPECT_TRUE(browsing->results.empty());
  EXPECT_EQ(lab.lines("dnssd daemon unavailable"), 1u);

  // The daemon starts: its host name first, then it runs.
  lab.status(Status::registering);
  EXPECT_TRUE(lab.daemon->publications.empty());
  lab.status(Status::running);
  EXPECT_EQ(lab.daemon->livePublications(), std::vector<ServiceDescription>{kWifi});
  EXPECT_EQ(lab.daemon->liveBrowses(), 1u);
  EXPECT_EQ(lab.lines("dnssd daemon available; re-registering 1 services and re-browsing 1"), 1u);
  EXPECT_EQ(browsing->state(), BrowserState::Kind::ready);
  ASSERT_EQ(browsing->results.size(), 1u) << "a first browse reports its (empty) set at once";
  EXPECT_TRUE(browsing->results.back().empty());

  lab.daemon->publishEvent(0, {PublishEvent::Kind::established, "lqhost", {}});
  lab.daemon->browseEvent(0, {BrowseEvent::Kind::added, sighting("Phone"), {}});
  lab.run();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, AdvertisementEvent::Kind::registered);
  EXPECT_EQ(events[0].name, "lqhost");
  EXPECT_EQ(browsing->results.back(), std::vector<BrowseResult>{resultOf("Phone")});
}

TEST(DnsSdSessionTest, ADaemonRestartRegistersEveryLiveServiceAgainAndBrowsesAnew) {
  SessionLab lab;
  lab.bringUp();
  std::vector<AdvertisementEvent> wifiEvents, pairingEvents, recoveryEvents;
  auto wifi = lab.advertise(kWifi, wifiEvents);
  auto pairing = lab.advertise(kPairing, pairingEvents);
  auto recovery = lab.advertise(kRecovery, recoveryEvents);
  auto browsing = lab.browse();
  lab.run();
  lab.daemon->publishEvent(0, {PublishEvent::Kind::established, "lqhost", {}});
  lab.daemon->publishEvent(1, {PublishEvent::Kind::established, "Lumiquill Pairing", {}});
  lab.daemon->publishEvent(2, {PublishEvent::Kind::established, "Lumiquill Recovery", {}});
  // The same App over IPv4 and IPv6 is one result on one interface.
  lab.daemon->browseEvent(0, {BrowseEvent::Kind::added, sighting("Phone", 0), {}});
  lab.daemon->browseEvent(0, {BrowseEvent::Kind::added, sighting("Phone", 1), {}});
  lab.run();
  ASSERT_EQ(browsing->results.back(), std::vector<BrowseResult>{resultOf("Phone")});
  recovery.reset();  // withdrawn before the restart: it stays withdrawn
  lab.run();
  lab.capture.sink().clear();
  const auto reportsBefore = browsing->results.size();

  // The daemon goes (a package upgrade restarts it).
  lab.status(Status::lost);
  EXPECT_EQ(lab.daemon->closes, 1);
  EXPECT_EQ(lab.daemon->opens, 2) << "a new connection waits for the daemon";
  EXPECT_EQ(browsing->state(), BrowserState::Kind::waiting);
  EXPECT_EQ(browsing->results.size(), reportsBefore) << "the browser keeps what it had";
  EXPECT_TRUE(lab.daemon->livePublications().empty());

  // It comes back.
  lab.status(Status::registering);
  lab.status(Status::running);
  EXPECT_EQ(lab.daemon->livePublications(), (std::vector<ServiceDescription>{kWifi, kPairing}));
  EXPECT_EQ(lab.daemon->liveBrowses(), 1u);
  EXPECT_EQ(browsing->state(), BrowserState::Kind::ready);
  lab.daemon->publishEvent(3, {PublishEvent::Kind::established, "lqhost", {}});
  lab.daemon->publishEvent(4, {PublishEvent::Kind::established, "Lumiquill Pairing", {}});

  // The new browse answers bit by bit; the browser gets the whole set once the network has
  // answered, then every change again.
  lab.daemon->browseEvent(1, {BrowseEvent::Kind::added, sighting("Tablet"), {}});
  lab.run();
  EXPECT_EQ(browsing->results.size(), reportsBefore) << "Phone must not drop out while the re-browse settles";
  lab.daemon->browseEvent(1, {BrowseEvent::Kind::added, sighting("Phone"), {}});
  lab.daemon->browseEvent(1, {BrowseEvent::Kind::allForNow, {}, {}});
  lab.run();
  EXPECT_EQ(browsing->results.back(), (std::vector<BrowseResult>{resultOf("Phone"), resultOf("Tablet")}));
  lab.daemon->browseEvent(1, {BrowseEvent::Kind::removed, sighting("Tablet"), {}});
  lab.run();
  EXPECT_EQ(browsing->results.back(), std::vector<BrowseResult>{resultOf("Phone")});

  EXPECT_EQ(failures(wifiEvents) + failures(pairingEvents), 0u);
  EXPECT_EQ(wifiEvents.back().kind, AdvertisementEvent::Kind::registered);
  // One line each way, nothing per service.
  EXPECT_EQ(lab.lines("dnssd daemon unavailable"), 1u);
  EXPECT_EQ(lab.lines("dnssd daemon available; re-registering 2 services and re-browsing 1"), 1u);
  EXPECT_EQ(lab.lines("dnssd"), 2u) << ::testing::PrintToString(lab.capture.sink().messages());
}

TEST(DnsSdSessionTest, OnlyFailuresThatNoDaemonRestartCuresReachTheRequester) {
  struct Case {
    const char* what;
    NetError error;
    bool reported;
  };
  const Case cases[] = {
      {"an invalid name or type", NetError::dns(codes::badParam), true},
      {"an invalid interface", NetError::dns(codes::badInterfaceIndex), true},
      {"an interface that does not exist", NetError::posix(ENODEV), true},
      {"the daemon gone meanwhile", NetError::dns(codes::serviceNotRunning), false},
      {"a daemon error", NetError::dns(codes::unknown), false},
      {"publishing not permitted by the daemon's settings", NetError::dns(codes::refused), false},
  };
  for (const auto& c : cases) {
    for (bool atOnce : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (atOnce ? ", refused at once" : ", failing later"));
      SessionLab lab;
      lab.bringUp();
      if (atOnce) lab.daemon->refusal = c.error;
      std::vector<AdvertisementEvent> events;
      auto registration = lab.advertise(kWifi, events);
      auto browsing = lab.browse();
      lab.run();
      if (!atOnce) {
        lab.daemon->publishEvent(0, {PublishEvent::Kind::failed, {}, c.error});
        lab.daemon->browseEvent(0, {BrowseEvent::Kind::failed, {}, c.error});
        lab.run();
      }
      lab.daemon->refusal.reset();
      const auto requests = lab.daemon->publications.size() + lab.daemon->browses.size();
      if (c.reported) {
        ASSERT_EQ(failures(events), 1u);
        EXPECT_EQ(events.back().error, c.error);
        EXPECT_EQ(browsing->state(), BrowserState::Kind::failed);
        EXPECT_EQ(browsing->states.back().error, c.error);
        EXPECT_EQ(lab.lines("dnssd register failed"), 1u);
        EXPECT_EQ(lab.lines("dnssd browse failed"), 1u);
        lab.scheduler.advance(10min);
        EXPECT_EQ(lab.daemon->publications.size() + lab.daemon->browses.size(), requests) << "never asked again";
      } else {
        EXPECT_EQ(failures(events), 0u);
        EXPECT_EQ(browsing->state(), BrowserState::Kind::waiting);
        lab.scheduler.advance(detail::DnsSdSession::kFirstRetryDelay);
        EXPECT_EQ(lab.daemon->livePublications(), std::vector<ServiceDescription>{kWifi});
        EXPECT_EQ(lab.daemon->liveBrowses(), 1u);
        EXPECT_EQ(browsing->state(), BrowserState::Kind::ready);
      }
    }
  }
}

TEST(DnsSdSessionTest, ARequestTheRunningDaemonKeepsRefusingIsRetriedWithBackOffAndLoggedOnce) {
  SessionLab lab;
  lab.bringUp();
  lab.daemon->refusal = NetError::dns(codes::unknown);
  std::vector<AdvertisementEvent> events;
  auto registration = lab.advertise(kWifi, events);
  lab.run();
  ASSERT_EQ(lab.daemon->attempts, 1);
  for (auto delay : {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s}) {
    const int before = lab.daemon->attempts;
    lab.scheduler.advance(delay - 1ms);
    EXPECT_EQ(lab.daemon->attempts, before) << "too early after " << delay.count() << " s";
    lab.scheduler.advance(1ms);
    EXPECT_EQ(lab.daemon->attempts, before + 1) << "not retried after " << delay.count() << " s";
  }
  lab.daemon->refusal.reset();
  lab.scheduler.advance(60s);
  EXPECT_EQ(lab.daemon->livePublications(), std::vector<ServiceDescription>{kWifi});
  EXPECT_EQ(failures(events), 0u);
  EXPECT_EQ(lab.lines("dnssd register interrupted"), 1u);
}

TEST(DnsSdSessionTest, WithoutASystemBusTheConnectionIsOpenedAgainWithBackOff) {
  SessionLab lab;
  lab.daemon->failingOpens = 3;
  std::vector<AdvertisementEvent> events;
  auto registration = lab.advertise(kWifi, events);
  lab.run();
  EXPECT_EQ(lab.daemon->opens, 1);
  lab.scheduler.advance(1s);
  EXPECT_EQ(lab.daemon->opens, 2);
  lab.scheduler.advance(2s);
  EXPECT_EQ(lab.daemon->opens, 3);
  lab.scheduler.advance(3s);
  EXPECT_EQ(lab.daemon->opens, 3);
  lab.scheduler.advance(1s);
  EXPECT_EQ(lab.daemon->opens, 4);
  lab.status(Status::running);
  EXPECT_EQ(lab.daemon->livePublications(), std::vector<ServiceDescription>{kWifi});
  EXPECT_EQ(failures(events), 0u);
  EXPECT_EQ(lab.lines("dnssd daemon unavailable"), 1u);
  EXPECT_EQ(lab.lines("dnssd daemon available"), 1u);
}

TEST(DnsSdSessionTest, AResolutionWaitsForTheDaemonWithinItsTimeOut) {
  const ServiceEndpoint phone{"Phone", "_lumiquill._tcp", "local.", "lo"};
  const HostPort address{"127.0.0.1", 4243, "lo"};
  struct Outcome {
    bool done = false;
    std::vector<HostPort> addresses;
    std::optional<NetError> error;
  };
  auto resolve = [&](SessionLab& lab, Outcome& outcome) {
    return lab.session->resolve(phone, lab.requester, [&outcome](std::vector<HostPort> a, std::optional<NetError> e) {
      outcome = {true, std::move(a), std::move(e)};
    });
  };

  {
    SCOPED_TRACE("the daemon comes while it waits");
    Outcome outcome;  // outlives the session, which may still report to it
    SessionLab lab;
    auto resolution = resolve(lab, outcome);
    lab.scheduler.advance(9s);
    EXPECT_TRUE(lab.daemon->resolutions.empty());
    lab.status(Status::running);
    ASSERT_EQ(lab.daemon->resolutions.size(), 1u);
    EXPECT_EQ(lab.daemon->resolutions[0].service, phone);
    lab.daemon->resolveEvent(0, {true, address, {}});
    lab.run();
    ASSERT_TRUE(outcome.done);
    EXPECT_EQ(outcome.addresses, std::vector<HostPort>{address});
    EXPECT_FALSE(outcome.error);
  }
  {
    SCOPED_TRACE("the daemon restarts while it resolves");
    Outcome outcome;  // outlives the session, which may still report to it
    SessionLab lab;
    lab.bringUp();
    auto resolution = resolve(lab, outcome);
    lab.run();
    lab.status(Status::lost);
    lab.status(Status::running);
    ASSERT_EQ(lab.daemon->resolutions.size(), 2u) << "asked again of the new daemon";
    lab.daemon->resolveEvent(1, {true, address, {}});
    lab.run();
    EXPECT_TRUE(outcome.done);
    EXPECT_EQ(outcome.addresses, std::vector<HostPort>{address});
  }
  {
    SCOPED_TRACE("the daemon never comes");
    Outcome outcome;  // outlives the session, which may still report to it
    SessionLab lab;
    auto resolution = resolve(lab, outcome);
    lab.scheduler.advance(10s - 1ms);
    EXPECT_FALSE(outcome.done);
    lab.scheduler.advance(1ms);
    ASSERT_TRUE(outcome.done);
    EXPECT_EQ(outcome.error, NetError::dns(codes::timeout));
  }
}

}  // namespace
}  // namespace lq::net::testing
