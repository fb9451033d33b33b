#pragma once
// An advertiser that records what is advertised and withdrawn, and can be told to fail.

#include <mutex>
#include <optional>
#include <vector>

#include "platform/net/ServiceAdvertiser.h"

namespace lq::net::testing {

class RecordingServiceAdvertiser final : public ServiceAdvertiser,
                                         public std::enable_shared_from_this<RecordingServiceAdvertiser> {
 public:
  struct Advertisement {
    ServiceDescription service;
    std::uint16_t port = 0;
    bool withdrawn = false;
  };

  std::unique_ptr<ServiceRegistration> advertise(const ServiceDescription& service, std::uint16_t port,
                                                 std::shared_ptr<SerialQueue> queue, EventHandler handler) override;

  // Later advertisements report this failure instead of being registered.
  void failWith(std::optional<NetError> error);

  std::vector<Advertisement> advertisements() const;
  // Advertisements not withdrawn yet.
  std::vector<Advertisement> active() const;

 private:
  friend class RecordedRegistration;
  void withdraw(std::size_t index);

  mutable std::mutex mutex_;
  std::vector<Advertisement> advertisements_;
  std::optional<NetError> failure_;
};

}  // namespace lq::net::testing
