// A helper program for the DNS-SD integration test, run inside a network namespace:
//   lq_dnssd_probe advertise <type> [name]   listens, advertises (under the host's name when no
//                                            name is given), greets every client
//   lq_dnssd_probe browse <type>             browses, resolves the first result, connects,
//                                            prints what it saw and the greeting
//   lq_dnssd_probe follow <type> <browse>    as the helper does: listens and advertises <type>
//                                            under the host's name, browses <browse>, and prints
//                                            every browser state and result set
// Prints one fact per line on standard output; browse exits 1 after 20 s without success,
// advertise and follow run until they are ended.

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/net/Browser.h"
#include "platform/net/Connection.h"
#include "platform/net/Listener.h"

using namespace lq;
using namespace lq::net;

namespace {

std::mutex gMutex;
std::condition_variable gDone;
bool gFinished = false;

void say(const std::string& line) {
  std::lock_guard lock(gMutex);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void finish() {
  std::lock_guard lock(gMutex);
  gFinished = true;
  gDone.notify_all();
}

int advertise(const std::string& type, const std::string& name) {
  auto queue = makeSerialQueue("probe");
  auto made = Listener::make({{}, 0, ServiceDescription{name, type, "local.", {}, {}}, ServiceAdvertiser::dnsSd()});
  if (std::holds_alternative<NetError>(made)) {
    say("error=" + std::get<NetError>(made).description());
    return 1;
  }
  auto listener = std::get<std::shared_ptr<Listener>>(made);
  std::vector<std::shared_ptr<Connection>> clients;
  listener->setNewConnectionHandler([&](std::shared_ptr<Connection> c) {
    clients.push_back(c);
    c->start(queue);
    c->send(bytesOf("hello\n"), [c](std::optional<NetError>) { c->cancel(); });
  });
  listener->start(queue);
  say("port=" + std::to_string(*listener->port()));
  // Runs until the test kills it.
  for (;;) ::pause();
}

int browse(const std::string& type) {
  auto queue = makeSerialQueue("probe");
  auto browser = Browser::make({type, "local."}, {.prohibitedInterfaceTypes = {InterfaceType::loopback}});
  std::shared_ptr<Connection> connection;
  browser->setResultsHandler([&](const std::vector<BrowseResult>& results) {
    if (results.empty() || connection) return;
    const BrowseResult& first = results.front();
    std::string interfaces;
    for (const auto& i : first.interfaces)
      interfaces += (interfaces.empty() ? "" : ",") + i.name + ":" + std::string(interfaceTypeName(i.type));
    say("result name=" + first.endpoint.name + " type=" + first.endpoint.type + " domain=" + first.endpoint.domain +
        " interfaces=" + interfaces);
    ServiceEndpoint target = first.endpoint;
    target.interfaceName = first.interfaces.front().name;
    connection = Connection::make(target, {.requiredInterface = first.interfaces.front()});
    connection->setStateHandler([&, c = connection.get()](const ConnectionState& state) {
      if (state.kind != ConnectionState::Kind::ready) return;
      auto path = c->currentPath();
      say("connected interface=" +
          (path && !path->availableInterfaces.empty() ? path->availableInterfaces[0].name : std::string("none")));
      c->receive(1, 256, [](ReceiveResult r) {
        if (r.content) say("greeting=" + std::string(asText(*r.content).substr(0, r.content->size() - 1)));
        finish();
      });
    });
    connection->start(queue);
  });
  browser->setStateHandler([](const BrowserState& state) {
    if (state.kind == BrowserState::Kind::failed) say("browse_failed=" + state.error->description());
  });
  browser->start(queue);
  std::unique_lock lock(gMutex);
  bool ok = gDone.wait_for(lock, std::chrono::seconds(20), [] { return gFinished; });
  lock.unlock();
  browser->cancel();
  if (connection) connection->cancel();
  queue->sync([] {});
  return ok ? 0 : 1;
}

int follow(const std::string& type, const std::string& browsed) {
  auto queue = makeSerialQueue("probe");
  auto made = Listener::make({{}, 0, ServiceDescription{"", type, "local.", {}, {}}, ServiceAdvertiser::dnsSd()});
  if (std::holds_alternative<NetError>(made)) {
    say("error=" + std::get<NetError>(made).description());
    return 1;
  }
  auto listener = std::get<std::shared_ptr<Listener>>(made);
  listener->setStateHandler([](const ListenerState& state) {
    if (state.kind == ListenerState::Kind::failed) say("listener_failed=" + state.error->description());
  });
  listener->setNewConnectionHandler([queue](std::shared_ptr<Connection> c) {
    c->start(queue);
    c->send(bytesOf("hello\n"), [c](std::optional<NetError>) { c->cancel(); });
  });
  listener->start(queue);
  say("port=" + std::to_string(*listener->port()));

  auto browser = Browser::make({browsed, ""}, {.prohibitedInterfaceTypes = {InterfaceType::loopback}});
  browser->setStateHandler([](const BrowserState& state) {
    static constexpr const char* kNames[] = {"setup", "ready", "waiting", "failed", "cancelled"};
    say(std::string("state=") + kNames[static_cast<int>(state.kind)] +
        (state.error ? " error=" + state.error->description() : ""));
  });
  browser->setResultsHandler([](const std::vector<BrowseResult>& results) {
    std::string names;
    for (const auto& r : results) names += (names.empty() ? "" : ",") + r.endpoint.name;
    say("results count=" + std::to_string(results.size()) + " names=" + names);
  });
  browser->start(queue);
  // Runs until the test ends it.
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "advertise" && (argc == 3 || argc == 4)) return advertise(argv[2], argc == 4 ? argv[3] : "");
  if (mode == "browse" && argc == 3) return browse(argv[2]);
  if (mode == "follow" && argc == 4) return follow(argv[2], argv[3]);
  std::fprintf(stderr, "usage: %s advertise <type> [name] | browse <type> | follow <type> <browse>\n", argv[0]);
  return 2;
}
