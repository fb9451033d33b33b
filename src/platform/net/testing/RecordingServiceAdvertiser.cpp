#include "platform/net/testing/RecordingServiceAdvertiser.h"

namespace lq::net::testing {

class RecordedRegistration final : public ServiceRegistration {
 public:
  RecordedRegistration(std::weak_ptr<RecordingServiceAdvertiser> owner, std::size_t index)
      : owner_(std::move(owner)), index_(index) {}
  ~RecordedRegistration() override {
    if (auto owner = owner_.lock()) owner->withdraw(index_);
  }

 private:
  std::weak_ptr<RecordingServiceAdvertiser> owner_;
  std::size_t index_;
};

std::unique_ptr<ServiceRegistration> RecordingServiceAdvertiser::advertise(const ServiceDescription& service,
                                                                           std::uint16_t port,
                                                                           std::shared_ptr<SerialQueue> queue,
                                                                           EventHandler handler) {
  std::size_t index;
  std::optional<NetError> failure;
  {
    std::lock_guard lock(mutex_);
    index = advertisements_.size();
    advertisements_.push_back({service, port, false});
    failure = failure_;
  }
  if (queue && handler) {
    AdvertisementEvent event = failure ? AdvertisementEvent{AdvertisementEvent::Kind::failed, {}, failure}
                                       : AdvertisementEvent{AdvertisementEvent::Kind::registered,
                                                            service.name.empty() ? "host" : service.name, std::nullopt};
    queue->async([handler, event] { handler(event); });
  }
  return std::make_unique<RecordedRegistration>(weak_from_this(), index);
}

void RecordingServiceAdvertiser::failWith(std::optional<NetError> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

void RecordingServiceAdvertiser::withdraw(std::size_t index) {
  std::lock_guard lock(mutex_);
  if (index < advertisements_.size()) advertisements_[index].withdrawn = true;
}

std::vector<RecordingServiceAdvertiser::Advertisement> RecordingServiceAdvertiser::advertisements() const {
  std::lock_guard lock(mutex_);
  return advertisements_;
}

std::vector<RecordingServiceAdvertiser::Advertisement> RecordingServiceAdvertiser::active() const {
  std::lock_guard lock(mutex_);
  std::vector<Advertisement> result;
  for (const auto& a : advertisements_)
    if (!a.withdrawn) result.push_back(a);
  return result;
}

}  // namespace lq::net::testing
