#pragma once
// A DNS-SD daemon connection the test drives: it records every publication, browse and
// resolution made on it, refuses requests on demand, and the test plays the daemon's status
// changes and answers. Handlers are posted to the queue it is given, as the real one does.

#include <memory>
#include <optional>
#include <vector>

#include "platform/SerialQueue.h"
#include "platform/net/detail/DnsSdDaemon.h"

namespace lq::net::testing {

class FakeDnsSdDaemon final : public detail::DnsSdDaemon {
 public:
  template <class Event>
  struct Request {
    std::function<void(const Event&)> handler;
    bool live = true;  // until its handle is released or its connection closed
    int connection = 0;
  };
  struct Publication : Request<PublishEvent> {
    ServiceDescription service;
    std::uint16_t port = 0;
  };
  struct Browse : Request<BrowseEvent> {
    BrowseDescriptor descriptor;
  };
  struct Resolution : Request<ResolveEvent> {
    ServiceEndpoint service;
  };

  // What the test sees and scripts; outlives the daemon, which the session owns.
  struct Script {
    std::shared_ptr<SerialQueue> queue;
    int opens = 0;
    int closes = 0;
    bool open = false;
    bool running = false;
    // The next `failingOpens` calls of open() fail with `openError`.
    int failingOpens = 0;
    NetError openError = NetError::dns(detail::dnsSdError::serviceNotRunning);
    // Every request made, refused ones included.
    int attempts = 0;
    // Requests are refused at once with it while set.
    std::optional<NetError> refusal;
    StatusHandler status;
    std::vector<Publication> publications;
    std::vector<Browse> browses;
    std::vector<Resolution> resolutions;

    // Plays a status change of the open connection (posted, as the daemon's are).
    void setStatus(Status next) {
      if (!status) return;
      running = next == Status::running;
      queue->async([handler = status, next] { handler(next); });
    }
    template <class Event, class R>
    void answer(R& request, Event event) {
      if (!request.live) return;
      queue->async([handler = request.handler, event = std::move(event)] { handler(event); });
    }
    void publishEvent(std::size_t i, PublishEvent event) { answer(publications.at(i), std::move(event)); }
    void browseEvent(std::size_t i, BrowseEvent event) { answer(browses.at(i), std::move(event)); }
    void resolveEvent(std::size_t i, ResolveEvent event) { answer(resolutions.at(i), std::move(event)); }

    std::vector<ServiceDescription> livePublications() const {
      std::vector<ServiceDescription> live;
      for (const auto& p : publications)
        if (p.live) live.push_back(p.service);
      return live;
    }
    std::size_t liveBrowses() const {
      std::size_t n = 0;
      for (const auto& b : browses) n += b.live ? 1 : 0;
      return n;
    }
  };

  explicit FakeDnsSdDaemon(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  std::optional<NetError> open(StatusHandler handler) override {
    ++script_->opens;
    if (script_->failingOpens > 0) {
      --script_->failingOpens;
      return script_->openError;
    }
    script_->open = true;
    script_->status = std::move(handler);
    script_->setStatus(Status::connecting);
    return std::nullopt;
  }

  void close() override {
    if (!script_->open) return;
    ++script_->closes;
    script_->open = false;
    script_->running = false;
    script_->status = nullptr;
    for (auto& p : script_->publications) p.live = false;
    for (auto& b : script_->browses) b.live = false;
    for (auto& r : script_->resolutions) r.live = false;
  }

  Made publish(const ServiceDescription& service, std::uint16_t port,
               std::function<void(const PublishEvent&)> handler) override {
    if (auto refused = refuse()) return *refused;
    Publication p;
    p.handler = std::move(handler);
    p.connection = script_->opens;
    p.service = service;
    p.port = port;
    script_->publications.push_back(std::move(p));
    return handleOf(script_->publications);
  }

  Made browse(const BrowseDescriptor& descriptor, std::function<void(const BrowseEvent&)> handler) override {
    if (auto refused = refuse()) return *refused;
    Browse b;
    b.handler = std::move(handler);
    b.connection = script_->opens;
    b.descriptor = descriptor;
    script_->browses.push_back(std::move(b));
    return handleOf(script_->browses);
  }

  Made resolve(const ServiceEndpoint& service, std::function<void(const ResolveEvent&)> handler) override {
    if (auto refused = refuse()) return *refused;
    Resolution r;
    r.handler = std::move(handler);
    r.connection = script_->opens;
    r.service = service;
    script_->resolutions.push_back(std::move(r));
    return handleOf(script_->resolutions);
  }

 private:
  std::optional<NetError> refuse() const {
    ++script_->attempts;
    if (!script_->running) return NetError::dns(detail::dnsSdError::serviceNotRunning);
    return script_->refusal;
  }

  template <class Vector>
  Made handleOf(Vector& requests) {
    class Handle final : public DnsSdDaemon::Handle {
     public:
      Handle(std::shared_ptr<Script> script, Vector* requests, std::size_t index)
          : script_(std::move(script)), requests_(requests), index_(index) {}
      ~Handle() override { (*requests_)[index_].live = false; }

     private:
      std::shared_ptr<Script> script_;
      Vector* requests_;
      std::size_t index_;
    };
    return std::unique_ptr<DnsSdDaemon::Handle>(std::make_unique<Handle>(script_, &requests, requests.size() - 1));
  }

  std::shared_ptr<Script> script_;
};

}  // namespace lq::net::testing
