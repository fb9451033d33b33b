#pragma once
// A listener on 127.0.0.1 and a client connection to it, each on its own real queue.

#include <gtest/gtest.h>

#include "NetTestSupport.h"

namespace lq::net::testing {

class LoopbackFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    if (listener_) listener_->cancel();
    // Let the cancel (and any hand-off in progress) finish before the inbox goes away.
    serverQueue_->sync([] {});
  }

  // Starts a listener on 127.0.0.1 (any port) with `parameters`; accepted connections are
  // started on the server queue and observed.
  void listen(Parameters parameters) {
    parameters.requiredLocalEndpoint = HostPort{"127.0.0.1", 0, std::nullopt};
    auto made = Listener::make({std::move(parameters), 0, std::nullopt, nullptr});
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<Listener>>(made)) << std::get<NetError>(made).description();
    listener_ = std::get<std::shared_ptr<Listener>>(made);
    listener_->setNewConnectionHandler([this](std::shared_ptr<Connection> c) {
      Observed observed{c};
      observed.observe();
      c->start(serverQueue_);
      incoming_.push(observed);
    });
    listener_->start(serverQueue_);
  }

  Observed connect(Parameters parameters) {
    Observed client{Connection::make(HostPort{"127.0.0.1", *listener_->port(), std::nullopt}, std::move(parameters))};
    client.observe();
    client.connection->start(clientQueue_);
    return client;
  }

  std::shared_ptr<SerialQueue> serverQueue_ = makeSerialQueue("test.server");
  std::shared_ptr<SerialQueue> clientQueue_ = makeSerialQueue("test.client");
  std::shared_ptr<Listener> listener_;
  Inbox<Observed> incoming_;
};

}  // namespace lq::net::testing
