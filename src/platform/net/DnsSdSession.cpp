// What the DNS-SD layer keeps over a daemon connection: every service to advertise, browse and
// resolution asked for, so that all of them can be made again when the daemon comes back.

#include "platform/net/detail/DnsSdSession.h"

#include <net/if.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/net/detail/NetLog.h"

namespace lq::net::detail {
namespace {

using Status = DnsSdDaemon::Status;
using Delay = SerialQueue::Delay;

// Failures of the request itself (a malformed name, type or domain, an interface that does not
// exist): no daemon restart cures them, so they are the only ones reported as failures.
constexpr std::array kRequestErrors{dnsSdError::badParam, dnsSdError::badFlags, dnsSdError::invalid,
                                    dnsSdError::badInterfaceIndex, dnsSdError::unsupported};

bool isRequestError(const NetError& error) {
  if (error.domain != NetError::Domain::dns) return true;  // from the kernel, e.g. ENODEV
  return std::find(kRequestErrors.begin(), kRequestErrors.end(), error.code) != kRequestErrors.end();
}

bool isDaemonAbsence(const NetError& error) {
  return error.domain == NetError::Domain::dns && error.code == dnsSdError::serviceNotRunning;
}

NetError absence(std::string why) { return NetError{NetError::Domain::dns, dnsSdError::serviceNotRunning, std::move(why)}; }

Delay nextDelay(Delay delay) {
  return std::min<Delay>(delay * 2, std::chrono::duration_cast<Delay>(DnsSdSession::kLastRetryDelay));
}

constexpr Delay kFirstDelay = std::chrono::duration_cast<Delay>(DnsSdSession::kFirstRetryDelay);

// What a browse tells its browser, in order, on the session's queue.
struct BrowseUpdate {
  enum class Kind { waiting, ready, results, failed };
  Kind kind = Kind::ready;
  std::optional<NetError> error;        // waiting, failed
  std::set<DnsSdSighting> sightings;    // results: the complete current set
};

class Session;

// --- the public objects ---------------------------------------------------------------------

class SessionRegistration final : public ServiceRegistration {
 public:
  SessionRegistration(std::shared_ptr<Session> session, std::uint64_t id) : session_(std::move(session)), id_(id) {}
  ~SessionRegistration() override;

 private:
  std::shared_ptr<Session> session_;
  std::uint64_t id_;
};

class SessionAdvertiser final : public ServiceAdvertiser {
 public:
  explicit SessionAdvertiser(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  std::unique_ptr<ServiceRegistration> advertise(const ServiceDescription& service, std::uint16_t port,
                                                 std::shared_ptr<SerialQueue> queue, EventHandler handler) override;

 private:
  std::shared_ptr<Session> session_;
};

class SessionBrowser final : public Browser, public std::enable_shared_from_this<SessionBrowser> {
 public:
  SessionBrowser(std::shared_ptr<Session> session, BrowseDescriptor descriptor, Parameters parameters)
      : session_(std::move(session)), descriptor_(std::move(descriptor)), parameters_(std::move(parameters)) {}
  ~SessionBrowser() override;

  void setStateHandler(StateHandler handler) override {
    std::lock_guard lock(mutex_);
    stateHandler_ = std::move(handler);
  }
  void setResultsHandler(ResultsHandler handler) override {
    std::lock_guard lock(mutex_);
    resultsHandler_ = std::move(handler);
  }
  void start(std::shared_ptr<SerialQueue> queue) override;
  void cancel() override;

 private:
  // On the browser's queue.
  void apply(const BrowseUpdate& update);
  void report(const BrowserState& state);
  void deliver(const std::set<DnsSdSighting>& sightings);

  const std::shared_ptr<Session> session_;
  const BrowseDescriptor descriptor_;
  const Parameters parameters_;
  std::mutex mutex_;
  std::shared_ptr<SerialQueue> queue_;
  std::optional<std::uint64_t> id_;
  bool cancelled_ = false;
  std::optional<BrowserState> lastState_;
  StateHandler stateHandler_;
  ResultsHandler resultsHandler_;
};

class SessionResolution {
 public:
  SessionResolution(std::shared_ptr<Session> session, std::uint64_t id) : session_(std::move(session)), id_(id) {}
  SessionResolution(const SessionResolution&) = delete;
  SessionResolution& operator=(const SessionResolution&) = delete;
  ~SessionResolution();

 private:
  std::shared_ptr<Session> session_;
  std::uint64_t id_;
};

// --- the session ----------------------------------------------------------------------------

class Session final : public DnsSdSession, public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<SerialQueue> queue, std::unique_ptr<DnsSdDaemon> daemon)
      : daemon_(std::move(daemon)), queue_(std::move(queue)) {}

  std::shared_ptr<ServiceAdvertiser> advertiser() override {
    return std::make_shared<SessionAdvertiser>(shared_from_this());
  }
  std::shared_ptr<Browser> makeBrowser(BrowseDescriptor descriptor, Parameters parameters) override {
    return std::make_shared<SessionBrowser>(shared_from_this(), std::move(descriptor), std::move(parameters));
  }
  std::shared_ptr<void> resolve(const ServiceEndpoint& service, std::shared_ptr<SerialQueue> queue,
                                ResolveCompletion completion) override {
    std::uint64_t id = nextId_++;
    queue_->async([self = shared_from_this(), id, service, queue = std::move(queue),
                   completion = std::move(completion)]() mutable {
      self->resolutionAdded(id, std::move(service), std::move(queue), std::move(completion));
    });
    return std::make_shared<SessionResolution>(shared_from_this(), id);
  }

  // On the queue, once: connects to the daemon.
  void start() {
    assert(queue_->isCurrent());
    ensureOpen();
  }

  // Any thread.
  std::uint64_t addPublication(ServiceDescription service, std::uint16_t port, std::shared_ptr<SerialQueue> queue,
                               ServiceAdvertiser::EventHandler handler) {
    std::uint64_t id = nextId_++;
    queue_->async([self = shared_from_this(), id, service = std::move(service), port, queue = std::move(queue),
                   handler = std::move(handler)]() mutable {
      self->publicationAdded(id, Publication{std::move(service), port, std::move(queue), std::move(handler)});
    });
    return id;
  }
  void removePublication(std::uint64_t id) {
    queue_->async([self = shared_from_this(), id] { self->publications_.erase(id); });
  }
  std::uint64_t addBrowse(BrowseDescriptor descriptor, std::function<void(BrowseUpdate)> sink) {
    std::uint64_t id = nextId_++;
    queue_->async([self = shared_from_this(), id, descriptor = std::move(descriptor), sink = std::move(sink)]() mutable {
      self->browseAdded(id, Browse{std::move(descriptor), std::move(sink)});
    });
    return id;
  }
  void removeBrowse(std::uint64_t id) {
    queue_->async([self = shared_from_this(), id] { self->browses_.erase(id); });
  }
  void cancelResolution(std::uint64_t id) {
    queue_->async([self = shared_from_this(), id] { self->finishResolution(id, {}, NetError::posix(ECANCELED)); });
  }

 private:
  enum class Availability { unknown, unavailable, available };

  struct Publication {
    ServiceDescription service;
    std::uint16_t port = 0;
    std::shared_ptr<SerialQueue> queue;
    ServiceAdvertiser::EventHandler handler;
    std::unique_ptr<DnsSdDaemon::Handle> handle;
    std::shared_ptr<WorkItem> retry;
    Delay retryDelay = kFirstDelay;
    bool retryLogged = false;
    std::optional<std::string> name;  // the instance name it was last registered under
  };

  struct Browse {
    BrowseDescriptor descriptor;
    std::function<void(BrowseUpdate)> sink;
    std::unique_ptr<DnsSdDaemon::Handle> handle;
    std::set<DnsSdSighting> sightings;  // of the running browse
    std::set<DnsSdSighting> delivered;  // the set the browser holds
    // A re-browse holds its findings back until the network has answered, so the browser
    // keeps the previous set instead of seeing it shrink and grow again.
    bool settling = false;
    bool flushPending = false;
    std::shared_ptr<WorkItem> retry;
    Delay retryDelay = kFirstDelay;
    bool retryLogged = false;
  };

  struct Resolution {
    ServiceEndpoint service;
    std::shared_ptr<SerialQueue> queue;
    ResolveCompletion completion;
    std::unique_ptr<DnsSdDaemon::Handle> handle;
    std::shared_ptr<WorkItem> timeout;
  };

  template <class Map>
  static std::vector<std::uint64_t> idsOf(const Map& map) {
    std::vector<std::uint64_t> ids;
    for (const auto& [id, entry] : map) ids.push_back(id);
    return ids;
  }

  // --- the daemon connection ---

  void ensureOpen() {
    if (open_ || reopen_) return;
    std::weak_ptr<Session> weak = weak_from_this();
    auto error = daemon_->open([weak](Status status) {
      if (auto self = weak.lock()) self->statusChanged(status);
    });
    if (!error) {
      open_ = true;
      return;
    }
    becomeUnavailable(*error);
    reopen_ = queue_->asyncAfter(reopenDelay_, [weak] {
      auto self = weak.lock();
      if (!self) return;
      self->reopen_.reset();
      self->ensureOpen();
    });
    reopenDelay_ = nextDelay(reopenDelay_);
  }

  void statusChanged(Status status) {
    assert(queue_->isCurrent());
    switch (status) {
      case Status::connecting: becomeUnavailable(absence("avahi-daemon is not running")); return;
      case Status::registering: becomeUnavailable(absence("avahi-daemon is establishing its host name")); return;
      case Status::running:
        reopenDelay_ = kFirstDelay;
        becomeAvailable();
        return;
      case Status::lost:
        becomeUnavailable(absence("the connection to avahi-daemon was lost"));
        daemon_->close();
        open_ = false;
        ensureOpen();
        return;
    }
  }

  void becomeUnavailable(const NetError& why) {
    absence_ = why;
    if (availability_ == Availability::unavailable) return;
    availability_ = Availability::unavailable;
    netLogger().error("dnssd daemon unavailable reason=%{public}s; %ld services and %ld browses wait for it",
                      {why.detail, static_cast<long>(publications_.size()), static_cast<long>(browses_.size())});
    for (auto& [id, publication] : publications_) {
      publication.handle.reset();
      cancelRetry(publication.retry, publication.retryDelay);
    }
    for (auto& [id, resolution] : resolutions_) resolution.handle.reset();
    for (auto id : idsOf(browses_)) {
      auto it = browses_.find(id);
      if (it == browses_.end()) continue;
      Browse& browse = it->second;
      browse.handle.reset();
      browse.settling = false;
      cancelRetry(browse.retry, browse.retryDelay);
      browse.sink({BrowseUpdate::Kind::waiting, why, {}});
    }
  }

  void becomeAvailable() {
    if (availability_ == Availability::available) return;
    if (availability_ == Availability::unavailable)
      netLogger().notice("dnssd daemon available; re-registering %ld services and re-browsing %ld",
                         {static_cast<long>(publications_.size()), static_cast<long>(browses_.size())});
    availability_ = Availability::available;
    for (auto id : idsOf(publications_)) startPublication(id);
    for (auto id : idsOf(browses_)) startBrowse(id);
    for (auto id : idsOf(resolutions_)) startResolution(id);
  }

  static void cancelRetry(std::shared_ptr<WorkItem>& retry, Delay& delay) {
    if (retry) retry->cancel();
    retry.reset();
    delay = kFirstDelay;
  }

  // Runs start(id) again after `delay`, which then grows.
  std::shared_ptr<WorkItem> retryAfter(Delay& delay, void (Session::*start)(std::uint64_t), std::uint64_t id) {
    auto item = queue_->asyncAfter(delay, [weak = weak_from_this(), start, id] {
      if (auto self = weak.lock()) (self.get()->*start)(id);
    });
    delay = nextDelay(delay);
    return item;
  }

  // --- advertising ---

  void publicationAdded(std::uint64_t id, Publication publication) {
    assert(queue_->isCurrent());
    publications_.emplace(id, std::move(publication));
    ensureOpen();
    startPublication(id);
  }

  void startPublication(std::uint64_t id) {
    auto it = publications_.find(id);
    if (it == publications_.end() || it->second.handle || availability_ != Availability::available) return;
    Publication& publication = it->second;
    if (publication.retry) publication.retry->cancel();
    publication.retry.reset();
    auto made = daemon_->publish(publication.service, publication.port,
                                 [weak = weak_from_this(), id](const DnsSdDaemon::PublishEvent& event) {
                                   if (auto self = weak.lock()) self->published(id, event);
                                 });
    if (auto* error = std::get_if<NetError>(&made)) {
      publicationFailed(id, *error);
      return;
    }
    publication.handle = std::move(std::get<std::unique_ptr<DnsSdDaemon::Handle>>(made));
  }

  void published(std::uint64_t id, const DnsSdDaemon::PublishEvent& event) {
    assert(queue_->isCurrent());
    auto it = publications_.find(id);
    if (it == publications_.end()) return;
    Publication& publication = it->second;
    if (event.kind == DnsSdDaemon::PublishEvent::Kind::failed) {
      publication.handle.reset();
      publicationFailed(id, event.error);
      return;
    }
    publication.retryDelay = kFirstDelay;
    publication.retryLogged = false;
    if (publication.name != event.name) {
      netLogger().info("dnssd registered type=%{public}s name=%{public}s port=%u",
                       {publication.service.type, event.name, unsigned{publication.port}});
      publication.name = event.name;
    }
    report(publication, {AdvertisementEvent::Kind::registered, event.name, std::nullopt});
  }

  void publicationFailed(std::uint64_t id, const NetError& error) {
    auto it = publications_.find(id);
    if (it == publications_.end()) return;
    Publication& publication = it->second;
    if (isRequestError(error)) {
      netLogger().error(
          "dnssd register failed type=%{public}s port=%u error=%{public}s; the service is reachable by address only",
          {publication.service.type, unsigned{publication.port}, error.description()});
      report(publication, {AdvertisementEvent::Kind::failed, {}, error});
      publications_.erase(it);
      return;
    }
    if (!isDaemonAbsence(error) && !publication.retryLogged) {
      netLogger().error("dnssd register interrupted type=%{public}s error=%{public}s; retrying",
                        {publication.service.type, error.description()});
      publication.retryLogged = true;
    }
    publication.retry = retryAfter(publication.retryDelay, &Session::startPublication, id);
  }

  static void report(const Publication& publication, AdvertisementEvent event) {
    if (!publication.queue || !publication.handler) return;
    publication.queue->async([handler = publication.handler, event = std::move(event)] { handler(event); });
  }

  // --- browsing ---

  void browseAdded(std::uint64_t id, Browse browse) {
    assert(queue_->isCurrent());
    browses_.emplace(id, std::move(browse));
    ensureOpen();
    auto it = browses_.find(id);
    if (it == browses_.end()) return;
    if (availability_ == Availability::unavailable) it->second.sink({BrowseUpdate::Kind::waiting, absence_, {}});
    startBrowse(id);
  }

  void startBrowse(std::uint64_t id) {
    auto it = browses_.find(id);
    if (it == browses_.end() || it->second.handle || availability_ != Availability::available) return;
    Browse& browse = it->second;
    if (browse.retry) browse.retry->cancel();
    browse.retry.reset();
    auto made = daemon_->browse(browse.descriptor, [weak = weak_from_this(), id](const DnsSdDaemon::BrowseEvent& event) {
      if (auto self = weak.lock()) self->browsed(id, event);
    });
    if (auto* error = std::get_if<NetError>(&made)) {
      browseFailed(id, *error);
      return;
    }
    browse.handle = std::move(std::get<std::unique_ptr<DnsSdDaemon::Handle>>(made));
    browse.sightings.clear();
    browse.settling = !browse.delivered.empty();
    browse.sink({BrowseUpdate::Kind::ready, std::nullopt, {}});
    if (!browse.settling) flush(id);
  }

  void browsed(std::uint64_t id, const DnsSdDaemon::BrowseEvent& event) {
    assert(queue_->isCurrent());
    using Kind = DnsSdDaemon::BrowseEvent::Kind;
    auto it = browses_.find(id);
    if (it == browses_.end() || !it->second.handle) return;
    Browse& browse = it->second;
    switch (event.kind) {
      case Kind::added:
        browse.sightings.insert(event.sighting);
        if (!browse.settling) scheduleFlush(id);
        return;
      case Kind::removed:
        browse.sightings.erase(event.sighting);
        if (!browse.settling) scheduleFlush(id);
        return;
      case Kind::allForNow:
        if (!browse.settling) return;
        browse.settling = false;
        flush(id);
        return;
      case Kind::failed:
        browse.handle.reset();
        browseFailed(id, event.error);
        return;
    }
  }

  // A burst of changes reaches the browser as one set.
  void scheduleFlush(std::uint64_t id) {
    Browse& browse = browses_.at(id);
    if (browse.flushPending) return;
    browse.flushPending = true;
    queue_->async([weak = weak_from_this(), id] {
      auto self = weak.lock();
      if (!self) return;
      auto it = self->browses_.find(id);
      if (it != self->browses_.end() && it->second.flushPending) self->flush(id);
    });
  }

  void flush(std::uint64_t id) {
    Browse& browse = browses_.at(id);
    browse.flushPending = false;
    if (!browse.handle || browse.settling) return;
    browse.delivered = browse.sightings;
    browse.sink({BrowseUpdate::Kind::results, std::nullopt, browse.delivered});
  }

  void browseFailed(std::uint64_t id, const NetError& error) {
    auto it = browses_.find(id);
    if (it == browses_.end()) return;
    Browse& browse = it->second;
    browse.settling = false;
    if (isRequestError(error)) {
      netLogger().error("dnssd browse failed type=%{public}s error=%{public}s",
                        {browse.descriptor.type, error.description()});
      auto sink = std::move(browse.sink);
      browses_.erase(it);
      sink({BrowseUpdate::Kind::failed, error, {}});
      return;
    }
    if (!isDaemonAbsence(error) && !browse.retryLogged) {
      netLogger().error("dnssd browse interrupted type=%{public}s error=%{public}s; retrying",
                        {browse.descriptor.type, error.description()});
      browse.retryLogged = true;
    }
    browse.retry = retryAfter(browse.retryDelay, &Session::startBrowse, id);
    browse.sink({BrowseUpdate::Kind::waiting, error, {}});
  }

  // --- resolving ---

  void resolutionAdded(std::uint64_t id, ServiceEndpoint service, std::shared_ptr<SerialQueue> queue,
                       ResolveCompletion completion) {
    assert(queue_->isCurrent());
    Resolution resolution{std::move(service), std::move(queue), std::move(completion), nullptr, nullptr};
    resolution.timeout = queue_->asyncAfter(kResolveTimeout, [weak = weak_from_this(), id] {
      if (auto self = weak.lock()) self->finishResolution(id, {}, NetError::dns(dnsSdError::timeout));
    });
    resolutions_.emplace(id, std::move(resolution));
    ensureOpen();
    startResolution(id);
  }

  void startResolution(std::uint64_t id) {
    auto it = resolutions_.find(id);
    if (it == resolutions_.end() || it->second.handle || availability_ != Availability::available) return;
    auto made = daemon_->resolve(it->second.service,
                                 [weak = weak_from_this(), id](const DnsSdDaemon::ResolveEvent& event) {
                                   if (auto self = weak.lock()) self->resolved(id, event);
                                 });
    if (auto* error = std::get_if<NetError>(&made)) {
      // Without a daemon it waits for one until its time-out.
      if (!isDaemonAbsence(*error)) finishResolution(id, {}, *error);
      return;
    }
    it->second.handle = std::move(std::get<std::unique_ptr<DnsSdDaemon::Handle>>(made));
  }

  void resolved(std::uint64_t id, const DnsSdDaemon::ResolveEvent& event) {
    assert(queue_->isCurrent());
    auto it = resolutions_.find(id);
    if (it == resolutions_.end() || !it->second.handle) return;
    if (event.found) {
      finishResolution(id, {event.address}, std::nullopt);
    } else if (isDaemonAbsence(event.error)) {
      it->second.handle.reset();
    } else {
      finishResolution(id, {}, event.error);
    }
  }

  void finishResolution(std::uint64_t id, std::vector<HostPort> addresses, std::optional<NetError> error) {
    auto it = resolutions_.find(id);
    if (it == resolutions_.end()) return;
    Resolution resolution = std::move(it->second);
    resolutions_.erase(it);
    if (resolution.timeout) resolution.timeout->cancel();
    if (resolution.queue && resolution.completion) {
      resolution.queue->async([completion = std::move(resolution.completion), addresses = std::move(addresses),
                               error = std::move(error)]() mutable { completion(std::move(addresses), std::move(error)); });
    }
  }

  // Declared first: the handles below are released before the daemon goes.
  const std::unique_ptr<DnsSdDaemon> daemon_;
  const std::shared_ptr<SerialQueue> queue_;
  std::atomic<std::uint64_t> nextId_{1};

  // On the queue.
  Availability availability_ = Availability::unknown;
  NetError absence_;  // why the daemon is unavailable
  bool open_ = false;
  std::shared_ptr<WorkItem> reopen_;
  Delay reopenDelay_ = kFirstDelay;
  std::map<std::uint64_t, Publication> publications_;
  std::map<std::uint64_t, Browse> browses_;
  std::map<std::uint64_t, Resolution> resolutions_;
};

SessionRegistration::~SessionRegistration() { session_->removePublication(id_); }

std::unique_ptr<ServiceRegistration> SessionAdvertiser::advertise(const ServiceDescription& service, std::uint16_t port,
                                                                  std::shared_ptr<SerialQueue> queue,
                                                                  EventHandler handler) {
  auto id = session_->addPublication(service, port, std::move(queue), std::move(handler));
  return std::make_unique<SessionRegistration>(session_, id);
}

SessionResolution::~SessionResolution() { session_->cancelResolution(id_); }

SessionBrowser::~SessionBrowser() {
  // Only reached once no handler can run any more; the session forgets the browse.
  if (id_ && !cancelled_) session_->removeBrowse(*id_);
}

void SessionBrowser::start(std::shared_ptr<SerialQueue> queue) {
  std::lock_guard lock(mutex_);
  if (queue_ || cancelled_) return;
  queue_ = queue;
  std::weak_ptr<SessionBrowser> weak = shared_from_this();
  id_ = session_->addBrowse(descriptor_, [weak, queue](BrowseUpdate update) {
    queue->async([weak, update = std::move(update)] {
      if (auto self = weak.lock()) self->apply(update);
    });
  });
}

void SessionBrowser::cancel() {
  std::shared_ptr<SerialQueue> queue;
  StateHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    if (id_) session_->removeBrowse(*id_);
    queue = queue_;
    handler = std::exchange(stateHandler_, nullptr);
    resultsHandler_ = nullptr;
  }
  if (!handler) return;
  BrowserState cancelled{BrowserState::Kind::cancelled, std::nullopt};
  if (queue)
    queue->async([handler, cancelled] { handler(cancelled); });
  else
    handler(cancelled);
}

void SessionBrowser::apply(const BrowseUpdate& update) {
  switch (update.kind) {
    case BrowseUpdate::Kind::waiting: report({BrowserState::Kind::waiting, update.error}); return;
    case BrowseUpdate::Kind::ready: report({BrowserState::Kind::ready, std::nullopt}); return;
    case BrowseUpdate::Kind::failed: report({BrowserState::Kind::failed, update.error}); return;
    case BrowseUpdate::Kind::results: deliver(update.sightings); return;
  }
}

void SessionBrowser::report(const BrowserState& state) {
  StateHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_ || lastState_ == state) return;
    lastState_ = state;
    handler = stateHandler_;
  }
  if (handler) handler(state);
}

void SessionBrowser::deliver(const std::set<DnsSdSighting>& sightings) {
  // One result per instance, with each interface it was seen on once (over IPv4 and IPv6 alike).
  std::map<std::tuple<std::string, std::string, std::string>, BrowseResult> grouped;
  for (const auto& sighting : sightings) {
    char buffer[IF_NAMESIZE]{};
    if (sighting.interfaceIndex == 0 || !::if_indextoname(sighting.interfaceIndex, buffer)) continue;
    auto iface = interfaceNamed(buffer);
    if (!iface || parameters_.prohibitedInterfaceTypes.contains(iface->type)) continue;
    auto& result = grouped[{sighting.name, sighting.type, sighting.domain}];
    result.endpoint = ServiceEndpoint{sighting.name, sighting.type, sighting.domain, std::nullopt};
    if (std::find(result.interfaces.begin(), result.interfaces.end(), *iface) == result.interfaces.end())
      result.interfaces.push_back(*iface);
  }
  std::vector<BrowseResult> results;
  for (auto& [key, result] : grouped) results.push_back(std::move(result));
  ResultsHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    handler = resultsHandler_;
  }
  if (handler) handler(results);
}

}  // namespace

std::shared_ptr<DnsSdSession> DnsSdSession::make(std::shared_ptr<SerialQueue> queue,
                                                 std::unique_ptr<DnsSdDaemon> daemon) {
  auto session = std::make_shared<Session>(queue, std::move(daemon));
  queue->async([weak = std::weak_ptr<Session>(session)] {
    if (auto self = weak.lock()) self->start();
  });
  return session;
}

}  // namespace lq::net::detail
