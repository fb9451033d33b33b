#pragma once
// A peripheral manager whose results the test scripts. It records every request, and each
// scripting call delivers one event to the delegate on the delivery queue (a virtual queue in
// unit tests), as a real manager would. With `autoComplete` it answers every request with
// success at once (PSMs counted up from `firstPSM`), for tests of the whole chain.
//
// Channels it opens are, unless the test gives its own, one end of an AF_UNIX SOCK_SEQPACKET
// pair; the App's end is returned to the test.
//
// Recording and scripting are safe from any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bluetooth/PeripheralManager.h"
#include "platform/bluetooth/testing/ChannelPair.h"

namespace lq::bluetooth::testing {

struct FakePeripheralOptions {
  // Report powered on as soon as the manager is made.
  bool autoPowerOn = false;
  // Answer add, publish and advertising requests with success at once.
  bool autoComplete = false;
  std::uint16_t firstPSM = 0x0080;
  ChannelPairOptions channel;
};

class FakePeripheralManager final : public PeripheralManager,
                                    public std::enable_shared_from_this<FakePeripheralManager> {
 public:
  struct Response {
    AttResult result;
    Bytes value;
  };

  FakePeripheralManager(std::weak_ptr<PeripheralManagerDelegate> delegate, std::shared_ptr<SerialQueue> delivery,
                        FakePeripheralOptions options);

  // PeripheralManager (delivery queue).
  ManagerState state() const override;
  void setDelegate(std::weak_ptr<PeripheralManagerDelegate> delegate) override;
  void add(Service service) override;
  void removeAllServices() override;
  void publishL2CAPChannel(bool encryptionRequired) override;
  void unpublishL2CAPChannel(std::uint16_t psm) override;
  void startAdvertising(AdvertisementData data) override;
  void stopAdvertising() override;
  void respond(const ReadRequest& request, AttResult result, Bytes value) override;

  // Script: each delivers one event.
  void setState(ManagerState state);
  void completeAdd(std::optional<Error> error = std::nullopt);
  void completePublish(std::uint16_t psm, std::optional<Error> error = std::nullopt);
  void completeAdvertising(std::optional<Error> error = std::nullopt);
  // A read of `characteristic` at `offset`; answers its request id (see response()).
  std::uint64_t read(const Uuid& characteristic, std::size_t offset = 0);
  // An App opens a channel on `psm`. Without `channel`, a socket pair is made and the App's
  // descriptor returned (-1 with `error` or when the test gave the channel).
  int openChannel(std::uint16_t psm, std::optional<Error> error = std::nullopt,
                  std::shared_ptr<Channel> channel = nullptr);

  // Records.
  std::vector<std::string> calls() const;  // "add", "removeAllServices", "publish", "unpublish 129", ...
  std::vector<Service> services() const;
  std::vector<bool> publishRequests() const;  // encryptionRequired of each
  std::vector<std::uint16_t> unpublished() const;
  std::vector<AdvertisementData> advertisements() const;
  std::optional<Response> response(std::uint64_t id) const;
  bool hasDelegate() const;
  // PSMs published by autoComplete and not unpublished since.
  std::vector<std::uint16_t> publishedPSMs() const;

 private:
  using Event = std::function<void(PeripheralManager&, PeripheralManagerDelegate&)>;
  void deliver(Event event);
  void record(std::string call);
  void setStateNow(ManagerState state);

  const std::shared_ptr<SerialQueue> delivery_;
  const FakePeripheralOptions options_;
  mutable std::mutex mutex_;
  std::weak_ptr<PeripheralManagerDelegate> delegate_;
  ManagerState state_ = ManagerState::unknown;
  std::vector<std::string> calls_;
  std::vector<Service> services_;
  std::vector<bool> publishRequests_;
  std::vector<std::uint16_t> unpublished_;
  std::vector<AdvertisementData> advertisements_;
  std::vector<std::pair<std::uint64_t, Response>> responses_;
  std::vector<std::uint16_t> published_;
  std::uint16_t nextPSM_;
  std::uint64_t nextRead_ = 0;
};

// Makes fake managers and keeps each one it made, for the test to script.
class FakePeripheralManagers {
 public:
  explicit FakePeripheralManagers(FakePeripheralOptions options = {}) : options_(options) {}

  PeripheralManagerFactory factory();
  std::size_t count() const;
  // The latest manager made; nullptr before the first.
  std::shared_ptr<FakePeripheralManager> latest() const;

 private:
  const FakePeripheralOptions options_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakePeripheralManager>> made_;
};

}  // namespace lq::bluetooth::testing
