// DNS-SD through the dns_sd.h API (avahi-daemon's compatibility library on Linux): service
// registration, browsing, and resolving an instance to addresses. Every DNSServiceRef lives on
// one process-wide queue that watches its socket; results are posted to the requester's queue.

#include <arpa/inet.h>
#include <dns_sd.h>
#include <net/if.h>

#include <asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "platform/asio/AsioQueue.h"
#include "platform/net/Browser.h"
#include "platform/net/ServiceAdvertiser.h"
#include "platform/net/detail/DnsSdResolve.h"
#include "platform/net/detail/NetLog.h"

namespace lq::net {
namespace {

std::shared_ptr<SerialQueue> dnsSdQueue() {
  // Kept for the life of the process: registrations may be withdrawn during exit.
  static auto* queue = new std::shared_ptr<SerialQueue>(makeSerialQueue("lq.net.dnssd"));
  return *queue;
}

std::string withoutTrailingDot(std::string text) {
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// One DNSServiceRef and the watch on its socket. Confined to the DNS-SD queue.
class Operation : public std::enable_shared_from_this<Operation> {
 public:
  virtual ~Operation() { release(); }

  // Starts watching after `ref_` was set by a successful DNSService call.
  void watch() {
    auto* context = ioContextOf(*dnsSdQueue());
    descriptor_ = std::make_unique<asio::posix::stream_descriptor>(*context, DNSServiceRefSockFD(ref_));
    arm();
  }

  // Stops the operation; its callbacks no longer run.
  void release() {
    if (descriptor_) {
      asio::error_code ignored;
      descriptor_->cancel(ignored);
      descriptor_->release();  // the socket belongs to the ref
      descriptor_.reset();
    }
    if (ref_) {
      DNSServiceRefDeallocate(ref_);
      ref_ = nullptr;
    }
    stopped_ = true;
  }

  // Releases it on the DNS-SD queue, whichever thread lets go.
  static void releaseLater(std::shared_ptr<Operation> operation) {
    if (!operation) return;
    dnsSdQueue()->async([operation] { operation->release(); });
  }

 protected:
  DNSServiceRef ref_ = nullptr;
  bool stopped_ = false;

 private:
  void arm() {
    descriptor_->async_wait(asio::posix::stream_descriptor::wait_read,
                            [weak = weak_from_this()](const asio::error_code& ec) {
                              auto self = weak.lock();
                              if (!self || ec || self->stopped_ || !self->ref_) return;
                              DNSServiceErrorType error = DNSServiceProcessResult(self->ref_);
                              if (self->stopped_ || !self->descriptor_) return;
                              if (error != kDNSServiceErr_NoError) {
                                self->daemonLost(error);
                                return;
                              }
                              self->arm();
                            });
  }
  virtual void daemonLost(DNSServiceErrorType error) = 0;

  std::unique_ptr<asio::posix::stream_descriptor> descriptor_;
};

// --- advertising --------------------------------------------------------------------------

class RegisterOperation final : public Operation {
 public:
  RegisterOperation(ServiceDescription service, std::uint16_t port, std::shared_ptr<SerialQueue> queue,
                    ServiceAdvertiser::EventHandler handler)
      : service_(std::move(service)), port_(port), queue_(std::move(queue)), handler_(std::move(handler)) {}

  void begin() {
    std::uint32_t interfaceIndex = 0;
    if (!service_.interfaceName.empty()) {
      interfaceIndex = ::if_nametoindex(service_.interfaceName.c_str());
      if (interfaceIndex == 0) {
        report({AdvertisementEvent::Kind::failed, {}, NetError::posix(ENODEV)});
        return;
      }
    }
    DNSServiceErrorType error = DNSServiceRegister(
        &ref_, 0, interfaceIndex, service_.name.empty() ? nullptr : service_.name.c_str(), service_.type.c_str(),
        service_.domain.empty() ? nullptr : service_.domain.c_str(), nullptr, htons(port_),
        static_cast<std::uint16_t>(service_.txtRecord.size()),
        service_.txtRecord.empty() ? nullptr : service_.txtRecord.data(), &RegisterOperation::reply, this);
    if (error != kDNSServiceErr_NoError) {
      ref_ = nullptr;
      detail::netLogger().error(
          "dnssd register failed type=%{public}s port=%u error=%d; the service is reachable by address only",
          {service_.type, unsigned{port_}, error});
      report({AdvertisementEvent::Kind::failed, {}, NetError::dns(error)});
      return;
    }
    watch();
  }

 private:
  static void DNSSD_API reply(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char* name, const char*,
                              const char*, void* context) {
    auto* self = static_cast<RegisterOperation*>(context);
    if (error != kDNSServiceErr_NoError) {
      detail::netLogger().error("dnssd registration lost type=%{public}s error=%d", {self->service_.type, error});
      self->report({AdvertisementEvent::Kind::failed, {}, NetError::dns(error)});
      return;
    }
    detail::netLogger().info("dnssd registered type=%{public}s name=%{public}s port=%u",
                             {self->service_.type, name ? name : "", unsigned{self->port_}});
    self->report({AdvertisementEvent::Kind::registered, name ? name : "", std::nullopt});
  }

  void daemonLost(DNSServiceErrorType error) override {
    detail::netLogger().error("dnssd daemon connection lost type=%{public}s error=%d", {service_.type, error});
    release();
    report({AdvertisementEvent::Kind::failed, {}, NetError::dns(error)});
  }

  void report(AdvertisementEvent event) {
    if (!queue_ || !handler_) return;
    queue_->async([handler = handler_, event = std::move(event)] { handler(event); });
  }

  ServiceDescription service_;
  std::uint16_t port_;
  std::shared_ptr<SerialQueue> queue_;
  ServiceAdvertiser::EventHandler handler_;
};

class DnsSdRegistration final : public ServiceRegistration {
 public:
  explicit DnsSdRegistration(std::shared_ptr<RegisterOperation> operation) : operation_(std::move(operation)) {}
  ~DnsSdRegistration() override { Operation::releaseLater(std::move(operation_)); }

 private:
  std::shared_ptr<RegisterOperation> operation_;
};

class DnsSdAdvertiser final : public ServiceAdvertiser {
 public:
  std::unique_ptr<ServiceRegistration> advertise(const ServiceDescription& service, std::uint16_t port,
                                                 std::shared_ptr<SerialQueue> queue, EventHandler handler) override {
    auto operation = std::make_shared<RegisterOperation>(service, port, std::move(queue), std::move(handler));
    dnsSdQueue()->async([operation] { operation->begin(); });
    return std::make_unique<DnsSdRegistration>(operation);
  }
};

// --- resolving ----------------------------------------------------------------------------

constexpr auto kResolveTimeout = std::chrono::seconds(10);
// The timeout code of the Bonjour API (the compatibility header lacks it).
constexpr DNSServiceErrorType kResolveTimedOut = -65568;

class AddressQuery;

class ResolveOperation final : public Operation {
 public:
  ResolveOperation(ServiceEndpoint service, std::shared_ptr<SerialQueue> queue, detail::ResolveCompletion completion)
      : service_(std::move(service)), queue_(std::move(queue)), completion_(std::move(completion)) {}

  void begin();
  void addressFound(HostPort address);
  void finish(std::vector<HostPort> addresses, std::optional<NetError> error);

 private:
  static void DNSSD_API reply(DNSServiceRef, DNSServiceFlags, std::uint32_t interfaceIndex, DNSServiceErrorType error,
                              const char*, const char* host, std::uint16_t port, std::uint16_t, const unsigned char*,
                              void* context);
  void daemonLost(DNSServiceErrorType error) override { finish({}, NetError::dns(error)); }

  ServiceEndpoint service_;
  std::shared_ptr<SerialQueue> queue_;
  detail::ResolveCompletion completion_;
  std::vector<std::shared_ptr<AddressQuery>> queries_;
  std::shared_ptr<WorkItem> timeout_;
  bool finished_ = false;
};

// A/AAAA look-up of the host a service resolved to.
class AddressQuery final : public Operation {
 public:
  AddressQuery(std::weak_ptr<ResolveOperation> owner, std::uint16_t port, std::uint32_t interfaceIndex)
      : owner_(std::move(owner)), port_(port), interfaceIndex_(interfaceIndex) {}

  bool begin(const std::string& host, std::uint16_t type) {
    DNSServiceErrorType error = DNSServiceQueryRecord(&ref_, 0, interfaceIndex_, host.c_str(), type,
                                                      kDNSServiceClass_IN, &AddressQuery::reply, this);
    if (error != kDNSServiceErr_NoError) {
      ref_ = nullptr;
      return false;
    }
    watch();
    return true;
  }

 private:
  static void DNSSD_API reply(DNSServiceRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                              DNSServiceErrorType error, const char*, std::uint16_t type, std::uint16_t,
                              std::uint16_t length, const void* data, std::uint32_t, void* context) {
    auto* self = static_cast<AddressQuery*>(context);
    if (error != kDNSServiceErr_NoError || !(flags & kDNSServiceFlagsAdd)) return;
    char text[INET6_ADDRSTRLEN]{};
    if (type == kDNSServiceType_A && length == 4)
      ::inet_ntop(AF_INET, data, text, sizeof text);
    else if (type == kDNSServiceType_AAAA && length == 16)
      ::inet_ntop(AF_INET6, data, text, sizeof text);
    else
      return;
    HostPort address{text, self->port_, std::nullopt};
    char name[IF_NAMESIZE]{};
    std::uint32_t index = interfaceIndex ? interfaceIndex : self->interfaceIndex_;
    if (index && ::if_indextoname(index, name)) address.interfaceName = std::string(name);
    if (auto owner = self->owner_.lock()) owner->addressFound(std::move(address));
  }
  void daemonLost(DNSServiceErrorType) override { release(); }

  std::weak_ptr<ResolveOperation> owner_;
  std::uint16_t port_;
  std::uint32_t interfaceIndex_;
};

void ResolveOperation::begin() {
  std::uint32_t interfaceIndex = 0;
  if (service_.interfaceName) {
    interfaceIndex = ::if_nametoindex(service_.interfaceName->c_str());
    if (interfaceIndex == 0) {
      finish({}, NetError::posix(ENODEV));
      return;
    }
  }
  DNSServiceErrorType error =
      DNSServiceResolve(&ref_, 0, interfaceIndex, service_.name.c_str(), service_.type.c_str(),
                        service_.domain.empty() ? "local." : service_.domain.c_str(), &ResolveOperation::reply, this);
  if (error != kDNSServiceErr_NoError) {
    ref_ = nullptr;
    finish({}, NetError::dns(error));
    return;
  }
  watch();
  timeout_ = dnsSdQueue()->asyncAfter(
      kResolveTimeout,
      [weak = std::weak_ptr<ResolveOperation>(std::static_pointer_cast<ResolveOperation>(shared_from_this()))] {
        if (auto self = weak.lock()) self->finish({}, NetError::dns(kResolveTimedOut));
      });
}

void DNSSD_API ResolveOperation::reply(DNSServiceRef, DNSServiceFlags, std::uint32_t interfaceIndex,
                                       DNSServiceErrorType error, const char*, const char* host, std::uint16_t port,
                                       std::uint16_t, const unsigned char*, void* context) {
  auto* self = static_cast<ResolveOperation*>(context);
  if (self->finished_ || !self->queries_.empty()) return;
  if (error != kDNSServiceErr_NoError || !host) {
    self->finish({}, NetError::dns(error));
    return;
  }
  // The SRV answer is in; addresses come from A and AAAA look-ups of its target.
  std::weak_ptr<ResolveOperation> weak = std::static_pointer_cast<ResolveOperation>(self->shared_from_this());
  std::string target = host;
  std::uint16_t hostPort = ntohs(port);
  for (std::uint16_t type : {kDNSServiceType_A, kDNSServiceType_AAAA}) {
    auto query = std::make_shared<AddressQuery>(weak, hostPort, interfaceIndex);
    if (query->begin(target, type)) self->queries_.push_back(query);
  }
  if (self->queries_.empty()) self->finish({}, NetError::dns(kDNSServiceErr_Unknown));
}

void ResolveOperation::addressFound(HostPort address) { finish({std::move(address)}, std::nullopt); }

void ResolveOperation::finish(std::vector<HostPort> addresses, std::optional<NetError> error) {
  if (finished_) return;
  finished_ = true;
  if (timeout_) timeout_->cancel();
  // Callbacks of these refs may be on the stack: release them after this turn.
  for (auto& query : queries_) Operation::releaseLater(query);
  queries_.clear();
  Operation::releaseLater(std::static_pointer_cast<Operation>(shared_from_this()));
  if (queue_ && completion_) {
    queue_->async([completion = std::move(completion_), addresses = std::move(addresses), error]() mutable {
      completion(std::move(addresses), std::move(error));
    });
  }
}

// Releasing the handle stops a resolution still in progress.
class ResolveHandle {
 public:
  explicit ResolveHandle(std::shared_ptr<ResolveOperation> operation) : operation_(std::move(operation)) {}
  ResolveHandle(const ResolveHandle&) = delete;
  ResolveHandle& operator=(const ResolveHandle&) = delete;
  ~ResolveHandle() {
    dnsSdQueue()->async([op = std::move(operation_)] { op->finish({}, NetError::posix(ECANCELED)); });
  }

 private:
  std::shared_ptr<ResolveOperation> operation_;
};

// --- browsing -----------------------------------------------------------------------------

// One sighting of an instance on an interface.
using Sighting = std::tuple<std::string, std::string, std::string, std::uint32_t>;

class BrowseOperation final : public Operation {
 public:
  using Report = std::function<void(std::optional<std::set<Sighting>> sightings, std::optional<NetError> failure)>;

  BrowseOperation(BrowseDescriptor descriptor, Report report)
      : descriptor_(std::move(descriptor)), report_(std::move(report)) {}

  void begin() {
    DNSServiceErrorType error = DNSServiceBrowse(&ref_, 0, 0, descriptor_.type.c_str(),
                                                 descriptor_.domain.empty() ? nullptr : descriptor_.domain.c_str(),
                                                 &BrowseOperation::reply, this);
    if (error != kDNSServiceErr_NoError) {
      ref_ = nullptr;
      detail::netLogger().error("dnssd browse failed type=%{public}s error=%d", {descriptor_.type, error});
      report_(std::nullopt, NetError::dns(error));
      return;
    }
    watch();
    report_(sightings_, std::nullopt);
  }

 private:
  static void DNSSD_API reply(DNSServiceRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                              DNSServiceErrorType error, const char* name, const char* type, const char* domain,
                              void* context) {
    auto* self = static_cast<BrowseOperation*>(context);
    if (error != kDNSServiceErr_NoError) {
      self->daemonLost(error);
      return;
    }
    Sighting sighting{name ? name : "", withoutTrailingDot(type ? type : ""), domain ? domain : "", interfaceIndex};
    if (flags & kDNSServiceFlagsAdd)
      self->sightings_.insert(sighting);
    else
      self->sightings_.erase(sighting);
    if (!(flags & kDNSServiceFlagsMoreComing)) self->report_(self->sightings_, std::nullopt);
  }
  void daemonLost(DNSServiceErrorType error) override {
    release();
    report_(std::nullopt, NetError::dns(error));
  }

  BrowseDescriptor descriptor_;
  Report report_;
  std::set<Sighting> sightings_;
};

class DnsSdBrowser final : public Browser, public std::enable_shared_from_this<DnsSdBrowser> {
 public:
  DnsSdBrowser(BrowseDescriptor descriptor, Parameters parameters)
      : descriptor_(std::move(descriptor)), parameters_(std::move(parameters)) {}
  ~DnsSdBrowser() override { Operation::releaseLater(std::move(operation_)); }

  void setStateHandler(StateHandler handler) override {
    std::lock_guard lock(mutex_);
    stateHandler_ = std::move(handler);
  }
  void setResultsHandler(ResultsHandler handler) override {
    std::lock_guard lock(mutex_);
    resultsHandler_ = std::move(handler);
  }

  void start(std::shared_ptr<SerialQueue> queue) override {
    std::lock_guard lock(mutex_);
    if (queue_ || cancelled_) return;
    queue_ = queue;
    std::weak_ptr<DnsSdBrowser> weak = shared_from_this();
    operation_ = std::make_shared<BrowseOperation>(
        descriptor_, [weak, queue](std::optional<std::set<Sighting>> sightings, std::optional<NetError> failure) {
          queue->async([weak, sightings = std::move(sightings), failure = std::move(failure)] {
            auto self = weak.lock();
            if (!self) return;
            if (failure)
              self->report(BrowserState{BrowserState::Kind::failed, failure});
            else
              self->deliver(*sightings);
          });
        });
    dnsSdQueue()->async([operation = operation_] { operation->begin(); });
  }

  void cancel() override {
    std::shared_ptr<SerialQueue> queue;
    std::shared_ptr<BrowseOperation> operation;
    StateHandler handler;
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) return;
      cancelled_ = true;
      queue = queue_;
      operation = std::move(operation_);
      handler = std::move(stateHandler_);
      stateHandler_ = nullptr;
      resultsHandler_ = nullptr;
    }
    Operation::releaseLater(std::move(operation));
    if (!handler) return;
    if (queue)
      queue->async([handler] { handler(BrowserState{BrowserState::Kind::cancelled, std::nullopt}); });
    else
      handler(BrowserState{BrowserState::Kind::cancelled, std::nullopt});
  }

 private:
  // On the browser's queue.
  void report(BrowserState state) {
    StateHandler handler;
    {
      std::lock_guard lock(mutex_);
      if (cancelled_ || lastState_ == state) return;
      lastState_ = state;
      handler = stateHandler_;
    }
    if (handler) handler(state);
  }

  void deliver(const std::set<Sighting>& sightings) {
    report(BrowserState{BrowserState::Kind::ready, std::nullopt});
    std::map<std::tuple<std::string, std::string, std::string>, BrowseResult> grouped;
    for (const auto& [name, type, domain, index] : sightings) {
      char buffer[IF_NAMESIZE]{};
      if (index == 0 || !::if_indextoname(index, buffer)) continue;
      auto iface = interfaceNamed(buffer);
      if (!iface || parameters_.prohibitedInterfaceTypes.contains(iface->type)) continue;
      auto& result = grouped[{name, type, domain}];
      result.endpoint = ServiceEndpoint{name, type, domain, std::nullopt};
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

  const BrowseDescriptor descriptor_;
  const Parameters parameters_;
  std::mutex mutex_;
  std::shared_ptr<SerialQueue> queue_;
  bool cancelled_ = false;
  std::optional<BrowserState> lastState_;
  StateHandler stateHandler_;
  ResultsHandler resultsHandler_;
  std::shared_ptr<BrowseOperation> operation_;
};

}  // namespace

std::shared_ptr<ServiceAdvertiser> ServiceAdvertiser::dnsSd() {
  static auto* advertiser = new std::shared_ptr<ServiceAdvertiser>(std::make_shared<DnsSdAdvertiser>());
  return *advertiser;
}

std::shared_ptr<Browser> Browser::make(BrowseDescriptor descriptor, Parameters parameters) {
  return std::make_shared<DnsSdBrowser>(std::move(descriptor), std::move(parameters));
}

namespace detail {

std::shared_ptr<void> resolveService(const ServiceEndpoint& service, std::shared_ptr<SerialQueue> queue,
                                     ResolveCompletion completion) {
  auto operation = std::make_shared<ResolveOperation>(service, std::move(queue), std::move(completion));
  dnsSdQueue()->async([operation] { operation->begin(); });
  return std::make_shared<ResolveHandle>(operation);
}

}  // namespace detail
}  // namespace lq::net
