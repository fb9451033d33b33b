// The settings coordinator's snapshot as every menu refresh and every pairing-window test takes
// it (the wireless listener queue waits on the main thread for the latter): 32 trusted Apps with
// announced names and some notes, 8 cable candidates (paired and unpaired devices, routes without
// a proven identity), a few live connections, over the file-backed user defaults and the trust
// store on the file keychain in a private temporary directory.
//
// Reported: the median and 99th percentile of one snapshot in microseconds. Goal: median under
// 2 ms.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "devices/HelperWirelessSettingsCoordinator.h"
#include "identity/KeychainAdapters.h"
#include "platform/keychain/FileKeychain.h"
#include "platform/testing/VirtualTime.h"
#include "wireless/testing/ScriptedStream.h"

namespace lq {
namespace {

class NullLifecycle final : public HelperWirelessLifecycle {
 public:
  void start() override {}
  void stop() override {}
  void setPairingWindowActive(bool) override {}
  void setOnServiceFailure(ServiceFailureHandler) override {}
  void setOnPairingListenerFailure(PairingListenerFailureHandler) override {}
};

Bytes appID(int n) {
  Bytes id(32);
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(n * 37 + static_cast<int>(i) * 11);
  return id;
}

void BM_CoordinatorSnapshot(benchmark::State& state) {
  char pattern[] = "/tmp/lq-bench-coordinator-XXXXXX";
  if (!::mkdtemp(pattern)) {
    state.SkipWithError("no temporary directory");
    return;
  }
  std::filesystem::path dir = pattern;

  testing::VirtualScheduler scheduler;
  auto main = scheduler.makeMainQueue();
  auto defaults = UserDefaults::openFile(dir / "config" / "defaults.json");
  auto keychain = std::make_shared<FileKeychain>(dir / "keychain");
  auto blobs = std::make_shared<KeychainTrustBlobStorage>("bench.peers", "paired-peers-v1", keychain);
  auto trust = std::make_shared<PeerTrustStore>(blobs);
  auto names = std::make_shared<UserDefaultsHelperWirelessPeerNameStore>(defaults, "wirelessPeerDisplayName.",
                                                                         "wirelessPeerAlias.");

  std::vector<TrustRecord> records;
  for (int n = 0; n < 32; ++n) {
    TrustRecord record;
    record.peerID = appID(n);
    record.publicCredential = Bytes(420, static_cast<std::uint8_t>(n));  // a certificate's size
    record.createdAt = Date{800'000'000.0};
    record.state = TrustRecordState::trusted;
    record.ceremonyID = Bytes(32, 0x5C);
    records.push_back(record);
    names->saveDisplayName(n % 5 == 0 ? "iPhone" : "Owner " + std::to_string(n % 12) + "'s iPad", record.peerID);
    if (n % 4 == 0) names->saveLocalAlias("Desk \xC3\xA9" + std::to_string(n % 3), record.peerID);
  }
  if (!blobs->replaceAtomically(*PeerTrustStore::Envelope::encode(records))) {
    state.SkipWithError("cannot write the trust store");
    return;
  }

  testing::VirtualClock& clock = scheduler.clock();
  auto coordinator = HelperWirelessSettingsCoordinator::make(
      std::make_shared<UserDefaultsHelperWirelessPreference>(defaults, "wirelessEnabled"),
      std::make_shared<NullLifecycle>(), trust, names, nullptr, defaults, "selectedInputDeviceIdentityID", 120,
      [&clock] { return clock.now(); }, nullptr, main);
  coordinator->authenticatedConnectionAcceptor = [](AuthenticatedWirelessConnection) {
    return HelperWirelessSettingsCoordinator::AuthenticatedConnectionAdmission::awaitingProtocol;
  };
  coordinator->setWirelessEnabled(true);
  for (int n = 0; n < 6; ++n)
    coordinator->authenticatedConnectionDidOpen({appID(n), std::make_shared<testing::ScriptedStream>(), std::nullopt});
  for (int n = 0; n < 8; ++n) {
    Uuid::Storage route{};
    route.fill(static_cast<std::uint8_t>(n + 1));
    if (n < 6)
      coordinator->cableIdentityDidAuthenticate(Uuid(route), n < 3 ? appID(n * 7) : appID(100 + n), "iPad");
    else
      coordinator->cableDidConnect(Uuid(route), "iPhone or iPad");
  }

  std::vector<double> micros;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto snapshot = coordinator->snapshot();
    auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(snapshot);
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    if (snapshot.wirelessPeers.size() != 32 || snapshot.logicalDevices.size() != 32 + 3 + 2) {
      state.SkipWithError("unexpected snapshot");
      break;
    }
  }
  if (!micros.empty()) {
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[(micros.size() - 1) * 99 / 100];
  }
  coordinator.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_CoordinatorSnapshot)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lq

BENCHMARK_MAIN();
