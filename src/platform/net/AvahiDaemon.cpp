// The DNS-SD daemon through avahi-client, driven by the Asio loop of the DNS-SD queue: the
// client's descriptors and timeouts are Asio waits on that queue, so every avahi call and
// callback runs there and no thread of avahi's own is involved.
//
// The client is made with AVAHI_CLIENT_NO_FAIL: it connects whether or not avahi-daemon runs
// and reports the daemon's arrival; when the daemon goes, the client fails and is replaced by
// its owner.

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/timeval.h>
#include <avahi-common/watch.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <cassert>
#include <chrono>
#include <memory>

#include "platform/asio/AsioQueue.h"
#include "platform/net/detail/DnsSdDaemon.h"

// avahi-common/watch.h leaves these two to the poll implementation; they are ours, and no
// other definition is linked into the process (avahi's own poll loops are not used).
struct AvahiWatch {
  asio::io_context* context;
  int fd;  // the library's descriptor; waits run on a duplicate of it
  AvahiWatchEvent wanted;
  AvahiWatchEvent happened;
  AvahiWatchCallback callback;
  void* userdata;
  std::unique_ptr<asio::posix::stream_descriptor> descriptor;
  // False once freed; waits still pending then do nothing.
  std::shared_ptr<bool> alive;
  // Advanced on every re-arm, so only the waits of the latest one act.
  unsigned generation;
};

struct AvahiTimeout {
  std::unique_ptr<asio::steady_timer> timer;
  AvahiTimeoutCallback callback;
  void* userdata;
  std::shared_ptr<bool> alive;
  unsigned generation;
};

namespace lq::net::detail {
namespace {

// --- the poll adapter -----------------------------------------------------------------------

short pollEventsOf(AvahiWatchEvent events) {
  short result = 0;
  if (events & AVAHI_WATCH_IN) result |= POLLIN;
  if (events & AVAHI_WATCH_OUT) result |= POLLOUT;
  return result;
}

AvahiWatchEvent watchEventsOf(short revents) {
  int result = 0;
  if (revents & POLLIN) result |= AVAHI_WATCH_IN;
  if (revents & POLLOUT) result |= AVAHI_WATCH_OUT;
  if (revents & POLLERR) result |= AVAHI_WATCH_ERR;
  if (revents & POLLHUP) result |= AVAHI_WATCH_HUP;
  return static_cast<AvahiWatchEvent>(result);
}

void armWatch(AvahiWatch* watch);

void dispatchWatch(AvahiWatch* watch, AvahiWatchEvent events) {
  watch->happened = events;
  auto alive = watch->alive;
  watch->callback(watch, watch->fd, events, watch->userdata);
  if (!*alive) return;  // the callback freed it
  watch->happened = static_cast<AvahiWatchEvent>(0);
  armWatch(watch);
}

// avahi expects poll()'s level-triggered readiness; Asio's waits report edges. So each arm first
// looks whether the descriptor is ready already (data left over from the last callback) and
// only waits for an edge when it is not. Both happen in one handler on the queue's only thread,
// so an edge between the look and the wait is still seen by the wait.
void armWatch(AvahiWatch* watch) {
  const unsigned generation = ++watch->generation;
  asio::error_code ignored;
  watch->descriptor->cancel(ignored);
  if (!(watch->wanted & (AVAHI_WATCH_IN | AVAHI_WATCH_OUT))) return;
  pollfd probe{watch->fd, pollEventsOf(watch->wanted), 0};
  if (::poll(&probe, 1, 0) > 0 && probe.revents != 0) {
    asio::post(*watch->context, [watch, alive = watch->alive, generation, events = watchEventsOf(probe.revents)] {
      if (*alive && watch->generation == generation) dispatchWatch(watch, events);
    });
    return;
  }
  auto wait = [watch, generation](asio::posix::stream_descriptor::wait_type type, AvahiWatchEvent event) {
    watch->descriptor->async_wait(type, [watch, alive = watch->alive, generation, event](const asio::error_code& ec) {
      if (ec || !*alive || watch->generation != generation) return;
      dispatchWatch(watch, event);
    });
  };
  if (watch->wanted & AVAHI_WATCH_IN) wait(asio::posix::stream_descriptor::wait_read, AVAHI_WATCH_IN);
  if (watch->wanted & AVAHI_WATCH_OUT) wait(asio::posix::stream_descriptor::wait_write, AVAHI_WATCH_OUT);
}

AvahiWatch* watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent event, AvahiWatchCallback callback,
                     void* userdata) {
  auto* context = static_cast<asio::io_context*>(api->userdata);
  // A duplicate, because the library may watch one descriptor twice (reading and writing) and
  // the reactor registers each descriptor once.
  int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) return nullptr;
  auto* watch = new AvahiWatch{context,  fd,      event,   static_cast<AvahiWatchEvent>(0),
                               callback, userdata, nullptr, std::make_shared<bool>(true),
                               0};
  asio::error_code ec;
  watch->descriptor = std::make_unique<asio::posix::stream_descriptor>(*context);
  watch->descriptor->assign(duplicate, ec);
  if (ec) {
    ::close(duplicate);
    delete watch;
    return nullptr;
  }
  armWatch(watch);
  return watch;
}

void watchUpdate(AvahiWatch* watch, AvahiWatchEvent event) {
  watch->wanted = event;
  armWatch(watch);
}

AvahiWatchEvent watchGetEvents(AvahiWatch* watch) { return watch->happened; }

void watchFree(AvahiWatch* watch) {
  *watch->alive = false;
  asio::error_code ignored;
  watch->descriptor->close(ignored);  // our duplicate
  delete watch;
}

void setTimeout(AvahiTimeout* timeout, const struct timeval* tv) {
  const unsigned generation = ++timeout->generation;
  timeout->timer->cancel();
  if (!tv) return;
  // avahi gives the wall-clock time it is due at.
  AvahiUsec left = -avahi_age(tv);
  timeout->timer->expires_after(std::chrono::microseconds(left > 0 ? left : 0));
  timeout->timer->async_wait([timeout, alive = timeout->alive, generation](const asio::error_code& ec) {
    if (ec || !*alive || timeout->generation != generation) return;
    timeout->callback(timeout, timeout->userdata);
  });
}

AvahiTimeout* timeoutNew(const AvahiPoll* api, const struct timeval* tv, AvahiTimeoutCallback callback,
                         void* userdata) {
  auto* context = static_cast<asio::io_context*>(api->userdata);
  auto* timeout = new AvahiTimeout{std::make_unique<asio::steady_timer>(*context), callback, userdata,
                                   std::make_shared<bool>(true), 0};
  setTimeout(timeout, tv);
  return timeout;
}

void timeoutUpdate(AvahiTimeout* timeout, const struct timeval* tv) { setTimeout(timeout, tv); }

void timeoutFree(AvahiTimeout* timeout) {
  *timeout->alive = false;
  timeout->timer->cancel();
  delete timeout;
}

// --- errors ---------------------------------------------------------------------------------

// avahi's errors as DNS-SD error codes; the ones not listed are unknown.
struct ErrorMapping {
  int avahi;
  int dnsSd;
};
constexpr ErrorMapping kErrorMappings[] = {
    {AVAHI_ERR_NO_DAEMON, dnsSdError::serviceNotRunning},
    {AVAHI_ERR_DISCONNECTED, dnsSdError::serviceNotRunning},
    {AVAHI_ERR_BAD_STATE, dnsSdError::serviceNotRunning},  // the client is not (or no longer) running
    {AVAHI_ERR_INVALID_HOST_NAME, dnsSdError::badParam},
    {AVAHI_ERR_INVALID_DOMAIN_NAME, dnsSdError::badParam},
    {AVAHI_ERR_INVALID_SERVICE_NAME, dnsSdError::badParam},
    {AVAHI_ERR_INVALID_SERVICE_TYPE, dnsSdError::badParam},
    {AVAHI_ERR_INVALID_SERVICE_SUBTYPE, dnsSdError::badParam},
    {AVAHI_ERR_INVALID_PORT, dnsSdError::badParam},
    {AVAHI_ERR_INVALID_KEY, dnsSdError::badParam},
    {AVAHI_ERR_INVALID_RECORD, dnsSdError::badParam},
    {AVAHI_ERR_INVALID_ADDRESS, dnsSdError::badParam},
    {AVAHI_ERR_INVALID_ARGUMENT, dnsSdError::badParam},
    {AVAHI_ERR_IS_PATTERN, dnsSdError::badParam},
    {AVAHI_ERR_IS_EMPTY, dnsSdError::badParam},
    {AVAHI_ERR_INVALID_INTERFACE, dnsSdError::badInterfaceIndex},
    {AVAHI_ERR_INVALID_PROTOCOL, dnsSdError::badParam},
    {AVAHI_ERR_INVALID_FLAGS, dnsSdError::badFlags},
    {AVAHI_ERR_COLLISION, dnsSdError::nameConflict},
    {AVAHI_ERR_NO_MEMORY, dnsSdError::noMemory},
    {AVAHI_ERR_ACCESS_DENIED, dnsSdError::refused},
    {AVAHI_ERR_NOT_PERMITTED, dnsSdError::refused},
    {AVAHI_ERR_TIMEOUT, dnsSdError::timeout},
    {AVAHI_ERR_NOT_FOUND, dnsSdError::noSuchName},
    {AVAHI_ERR_NOT_SUPPORTED, dnsSdError::unsupported},
};

NetError errorOf(int avahiError) {
  int code = dnsSdError::unknown;
  for (const auto& mapping : kErrorMappings)
    if (mapping.avahi == avahiError) code = mapping.dnsSd;
  return NetError{NetError::Domain::dns, code, avahi_strerror(avahiError)};
}

std::string withoutTrailingDot(std::string text) {
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}
std::string withTrailingDot(std::string text) {
  if (!text.empty() && text.back() != '.') text.push_back('.');
  return text;
}

// --- objects made on a client ---------------------------------------------------------------

// Whether the client an object was made on is still open; avahi_client_free frees everything
// made on it, so a handle frees its object only while its client is open.
using ClientToken = std::shared_ptr<bool>;

// The part of an object its avahi callbacks reach. Events are posted to the queue, so the
// session never runs inside an avahi call, and dropped once the object is released.
template <class Event>
class Relay : public std::enable_shared_from_this<Relay<Event>> {
 public:
  Relay(asio::io_context* context, std::function<void(const Event&)> handler)
      : context_(context), handler_(std::move(handler)) {}

  void post(Event event) {
    asio::post(*context_, [weak = this->weak_from_this(), event = std::move(event)] {
      auto self = weak.lock();
      if (!self) return;
      auto handler = self->handler_;  // the handler may release the object it reports on
      handler(event);
    });
  }

 private:
  asio::io_context* context_;
  std::function<void(const Event&)> handler_;
};

class PublicationHandle final : public DnsSdDaemon::Handle {
 public:
  using Event = DnsSdDaemon::PublishEvent;

  PublicationHandle(AvahiClient* client, ClientToken token, asio::io_context* context, ServiceDescription service,
                    std::uint16_t port, std::function<void(const Event&)> handler)
      : client_(client),
        token_(std::move(token)),
        relay_(std::make_shared<Relay<Event>>(context, std::move(handler))),
        service_(std::move(service)),
        port_(port) {}

  ~PublicationHandle() override {
    if (group_ && *token_) avahi_entry_group_free(group_);
    if (txt_) avahi_string_list_free(txt_);
  }

  // The avahi error, or 0.
  int begin(std::uint32_t interfaceIndex) {
    interface_ = interfaceIndex ? static_cast<AvahiIfIndex>(interfaceIndex) : AVAHI_IF_UNSPEC;
    if (!service_.txtRecord.empty() &&
        avahi_string_list_parse(service_.txtRecord.data(), service_.txtRecord.size(), &txt_) < 0)
      return AVAHI_ERR_INVALID_RECORD;
    if (service_.name.empty()) {
      const char* host = avahi_client_get_host_name(client_);
      name_ = host ? host : "";
    } else {
      name_ = service_.name;
    }
    group_ = avahi_entry_group_new(client_, &PublicationHandle::changed, this);
    if (!group_) return avahi_client_errno(client_);
    return addAndCommit();
  }

 private:
  int addAndCommit() {
    for (int attempt = 0;; ++attempt) {
      int error = avahi_entry_group_add_service_strlst(
          group_, interface_, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0), name_.c_str(),
          service_.type.c_str(), service_.domain.empty() ? nullptr : service_.domain.c_str(), nullptr, port_, txt_);
      // A name this host already publishes: take the next one, as for a collision on the network.
      if (error == AVAHI_ERR_COLLISION && attempt < 100) {
        rename();
        continue;
      }
      if (error < 0) return error;
      return avahi_entry_group_commit(group_);
    }
  }

  void rename() {
    char* next = avahi_alternative_service_name(name_.c_str());
    if (next) {
      name_ = next;
      avahi_free(next);
    }
  }

  static void changed(AvahiEntryGroup* group, AvahiEntryGroupState state, void* context) {
    auto* self = static_cast<PublicationHandle*>(context);
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        self->relay_->post({Event::Kind::established, self->name_, {}});
        return;
      case AVAHI_ENTRY_GROUP_COLLISION: {
        // Another host has the name: publish under the next free one.
        self->rename();
        avahi_entry_group_reset(group);
        if (int error = self->addAndCommit(); error < 0) self->relay_->post({Event::Kind::failed, {}, errorOf(error)});
        return;
      }
      case AVAHI_ENTRY_GROUP_FAILURE:
        self->relay_->post({Event::Kind::failed, {}, errorOf(avahi_client_errno(avahi_entry_group_get_client(group)))});
        return;
      case AVAHI_ENTRY_GROUP_UNCOMMITED:
      case AVAHI_ENTRY_GROUP_REGISTERING:
        return;
    }
  }

  AvahiClient* client_;
  ClientToken token_;
  std::shared_ptr<Relay<Event>> relay_;
  ServiceDescription service_;
  std::uint16_t port_;
  AvahiIfIndex interface_ = AVAHI_IF_UNSPEC;
  std::string name_;
  AvahiStringList* txt_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;
};

class BrowseHandle final : public DnsSdDaemon::Handle {
 public:
  using Event = DnsSdDaemon::BrowseEvent;

  BrowseHandle(ClientToken token, asio::io_context* context, std::function<void(const Event&)> handler)
      : token_(std::move(token)), relay_(std::make_shared<Relay<Event>>(context, std::move(handler))) {}
  ~BrowseHandle() override {
    if (browser_ && *token_) avahi_service_browser_free(browser_);
  }

  int begin(AvahiClient* client, const BrowseDescriptor& descriptor) {
    browser_ = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, descriptor.type.c_str(),
                                         descriptor.domain.empty() ? nullptr : descriptor.domain.c_str(),
                                         static_cast<AvahiLookupFlags>(0), &BrowseHandle::changed, this);
    return browser_ ? 0 : avahi_client_errno(client);
  }

 private:
  static void changed(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                      AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                      AvahiLookupResultFlags, void* context) {
    auto* self = static_cast<BrowseHandle*>(context);
    auto sighting = [&] {
      return DnsSdSighting{name ? name : "", withoutTrailingDot(type ? type : ""), withTrailingDot(domain ? domain : ""),
                           interface > 0 ? static_cast<std::uint32_t>(interface) : 0u, protocol};
    };
    switch (event) {
      case AVAHI_BROWSER_NEW: self->relay_->post({Event::Kind::added, sighting(), {}}); return;
      case AVAHI_BROWSER_REMOVE: self->relay_->post({Event::Kind::removed, sighting(), {}}); return;
      case AVAHI_BROWSER_ALL_FOR_NOW: self->relay_->post({Event::Kind::allForNow, {}, {}}); return;
      case AVAHI_BROWSER_FAILURE:
        self->relay_->post(
            {Event::Kind::failed, {}, errorOf(avahi_client_errno(avahi_service_browser_get_client(browser)))});
        return;
      case AVAHI_BROWSER_CACHE_EXHAUSTED: return;
    }
  }

  ClientToken token_;
  std::shared_ptr<Relay<Event>> relay_;
  AvahiServiceBrowser* browser_ = nullptr;
};

class ResolveHandle final : public DnsSdDaemon::Handle {
 public:
  using Event = DnsSdDaemon::ResolveEvent;

  ResolveHandle(ClientToken token, asio::io_context* context, std::function<void(const Event&)> handler)
      : token_(std::move(token)), relay_(std::make_shared<Relay<Event>>(context, std::move(handler))) {}
  ~ResolveHandle() override {
    if (resolver_ && *token_) avahi_service_resolver_free(resolver_);
  }

  int begin(AvahiClient* client, const ServiceEndpoint& service, std::uint32_t interfaceIndex) {
    resolver_ = avahi_service_resolver_new(
        client, interfaceIndex ? static_cast<AvahiIfIndex>(interfaceIndex) : AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
        service.name.c_str(), service.type.c_str(), service.domain.empty() ? "local." : service.domain.c_str(),
        AVAHI_PROTO_UNSPEC, static_cast<AvahiLookupFlags>(0), &ResolveHandle::changed, this);
    return resolver_ ? 0 : avahi_client_errno(client);
  }

 private:
  static void changed(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                      const char*, const char*, const char*, const char*, const AvahiAddress* address,
                      std::uint16_t port, AvahiStringList*, AvahiLookupResultFlags, void* context) {
    auto* self = static_cast<ResolveHandle*>(context);
    if (self->reported_) return;
    self->reported_ = true;
    if (event != AVAHI_RESOLVER_FOUND || !address) {
      self->relay_->post({false, {}, errorOf(avahi_client_errno(avahi_service_resolver_get_client(resolver)))});
      return;
    }
    char text[AVAHI_ADDRESS_STR_MAX]{};
    avahi_address_snprint(text, sizeof text, address);
    HostPort found{text, port, std::nullopt};
    char name[IF_NAMESIZE]{};
    if (interface > 0 && ::if_indextoname(static_cast<unsigned>(interface), name)) found.interfaceName = std::string(name);
    self->relay_->post({true, std::move(found), {}});
  }

  ClientToken token_;
  std::shared_ptr<Relay<Event>> relay_;
  AvahiServiceResolver* resolver_ = nullptr;
  bool reported_ = false;
};

// --- the daemon -----------------------------------------------------------------------------

class AvahiDaemon final : public DnsSdDaemon {
 public:
  explicit AvahiDaemon(std::shared_ptr<SerialQueue> queue) : queue_(std::move(queue)) {
    context_ = ioContextOf(*queue_);
    assert(context_ && "the DNS-SD daemon needs a real queue");
    poll_.userdata = context_;
    poll_.watch_new = &watchNew;
    poll_.watch_update = &watchUpdate;
    poll_.watch_get_events = &watchGetEvents;
    poll_.watch_free = &watchFree;
    poll_.timeout_new = &timeoutNew;
    poll_.timeout_update = &timeoutUpdate;
    poll_.timeout_free = &timeoutFree;
  }
  ~AvahiDaemon() override { close(); }

  std::optional<NetError> open(StatusHandler handler) override {
    assert(queue_->isCurrent());
    close();
    handler_ = std::move(handler);
    token_ = std::make_shared<bool>(true);
    int error = 0;
    // The client reports its first state from inside avahi_client_new.
    AvahiClient* client = avahi_client_new(&poll_, AVAHI_CLIENT_NO_FAIL, &AvahiDaemon::changed, this, &error);
    if (!client) {
      *token_ = false;
      return errorOf(error);
    }
    client_ = client;
    return std::nullopt;
  }

  void close() override {
    if (token_) *token_ = false;
    if (client_) avahi_client_free(client_);  // frees every object made on it
    client_ = nullptr;
  }

  Made publish(const ServiceDescription& service, std::uint16_t port,
               std::function<void(const PublishEvent&)> handler) override {
    if (!running()) return errorOf(AVAHI_ERR_BAD_STATE);
    std::uint32_t index = 0;
    if (!service.interfaceName.empty() && (index = ::if_nametoindex(service.interfaceName.c_str())) == 0)
      return NetError::posix(ENODEV);
    auto handle = std::make_unique<PublicationHandle>(client_, token_, context_, service, port, std::move(handler));
    if (int error = handle->begin(index); error < 0) return errorOf(error);
    return std::unique_ptr<Handle>(std::move(handle));
  }

  Made browse(const BrowseDescriptor& descriptor, std::function<void(const BrowseEvent&)> handler) override {
    if (!running()) return errorOf(AVAHI_ERR_BAD_STATE);
    auto handle = std::make_unique<BrowseHandle>(token_, context_, std::move(handler));
    if (int error = handle->begin(client_, descriptor); error < 0) return errorOf(error);
    return std::unique_ptr<Handle>(std::move(handle));
  }

  Made resolve(const ServiceEndpoint& service, std::function<void(const ResolveEvent&)> handler) override {
    if (!running()) return errorOf(AVAHI_ERR_BAD_STATE);
    std::uint32_t index = 0;
    if (service.interfaceName && (index = ::if_nametoindex(service.interfaceName->c_str())) == 0)
      return NetError::posix(ENODEV);
    auto handle = std::make_unique<ResolveHandle>(token_, context_, std::move(handler));
    if (int error = handle->begin(client_, service, index); error < 0) return errorOf(error);
    return std::unique_ptr<Handle>(std::move(handle));
  }

 private:
  bool running() const { return client_ && avahi_client_get_state(client_) == AVAHI_CLIENT_S_RUNNING; }

  static void changed(AvahiClient*, AvahiClientState state, void* context) {
    auto* self = static_cast<AvahiDaemon*>(context);
    Status status = Status::lost;
    switch (state) {
      case AVAHI_CLIENT_CONNECTING: status = Status::connecting; break;
      case AVAHI_CLIENT_S_REGISTERING:
      case AVAHI_CLIENT_S_COLLISION: status = Status::registering; break;
      case AVAHI_CLIENT_S_RUNNING: status = Status::running; break;
      case AVAHI_CLIENT_FAILURE: status = Status::lost; break;
    }
    // Posted: the owner closes the client on `lost`, which must not happen inside its callback.
    asio::post(*self->context_, [token = std::weak_ptr<bool>(self->token_), handler = self->handler_, status] {
      auto open = token.lock();
      if (open && *open) handler(status);
    });
  }

  const std::shared_ptr<SerialQueue> queue_;
  asio::io_context* context_ = nullptr;
  AvahiPoll poll_{};
  AvahiClient* client_ = nullptr;
  ClientToken token_;
  StatusHandler handler_;
};

}  // namespace

std::unique_ptr<DnsSdDaemon> makeSystemDnsSdDaemon(std::shared_ptr<SerialQueue> queue) {
  return std::make_unique<AvahiDaemon>(std::move(queue));
}

}  // namespace lq::net::detail
