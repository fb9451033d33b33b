// The coordinator's device selection: the selected device and its hand-off to the cable side,
// cable candidates, the merged device list, switch suggestions and unpairing.

#include <algorithm>
#include <cassert>
#include <set>

#include "devices/HelperPeerDisplayNameResolver.h"
#include "devices/HelperWirelessSettingsCoordinator.h"
#include "devices/HelperWirelessSettingsStreams.h"
#include "diagnostics/StartupDiagnostics.h"
#include "platform/unicode/Unicode.h"
#include "wireless/NetworkWirelessMutualAuthentication.h"

namespace lq {

using devices_detail::copyOf;
using devices_detail::stopStandbyMonitoring;

namespace {

bool sameBytes(const std::optional<Bytes>& a, ByteView b) { return a && std::ranges::equal(*a, b); }

// The order of names: Unicode scalar values after canonical composition (UTF-8 bytes of the
// composed text), no locale, no case folding.
std::string orderKey(const std::string& text) { return canonicalComposition(text).value_or(text); }

// The first n bytes are equal (an identity shorter than n takes part whole).
bool sharePrefix(const Bytes& a, const Bytes& b, std::size_t n) {
  std::size_t la = std::min(n, a.size());
  std::size_t lb = std::min(n, b.size());
  return la == lb && std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(la), b.begin());
}

}  // namespace

// MARK: Predicates

bool HelperWirelessSettingsCoordinator::isSelected(ByteView id) const {
  return sameBytes(selectedDeviceIdentityID_, id);
}

bool HelperWirelessSettingsCoordinator::hasAuthenticatedCable(ByteView id) const {
  return std::ranges::any_of(cableCandidates_,
                             [&](const auto& entry) { return sameBytes(entry.second.deviceIdentityID, id); });
}

bool HelperWirelessSettingsCoordinator::hasLiveLogicalPath(ByteView id) const {
  auto connection = peerConnections_.find(copyOf(id));
  if (connection != peerConnections_.end() && !connection->second.stream->isTerminated()) return true;
  return hasAuthenticatedCable(id);
}

bool HelperWirelessSettingsCoordinator::isTrustedPairedWirelessPeer(ByteView id) const {
  if (id.size() != 32) return false;
  auto record = trustStore_->trustedRecord(id);
  return record && std::ranges::equal(record->peerID, id) && record->role == PeerRole::iosClient;
}

HelperWirelessPeer::Status HelperWirelessSettingsCoordinator::wirelessStatus(ByteView peerID) const {
  auto key = copyOf(peerID);
  auto connection = peerConnections_.find(key);
  if (connection != peerConnections_.end() && connection->second.stream->isTerminated()) return Status::offline;
  auto status = peerStatuses_.find(key);
  return status == peerStatuses_.end() ? Status::offline : status->second;
}

// MARK: Selection change and hand-off

void HelperWirelessSettingsCoordinator::startNewSuggestionEpisode() {
  selectionSuggestionEpisodeGeneration_.advance();
  pendingSelectionSuggestion_.reset();
  presentedSelectionSuggestion_.reset();
  selectionSuggestionHandledForEpisode_.reset();
}

void HelperWirelessSettingsCoordinator::setSelectedDeviceIdentityID(const std::optional<Bytes>& id) {
  if (id == selectedDeviceIdentityID_) return;
  auto previous = selectedDeviceIdentityID_;
  std::uint64_t generation = selectionChangeGeneration_.advance();
  startNewSuggestionEpisode();
  selectionAwaitingTransport_ = static_cast<bool>(onSelectedDeviceChanged);

  selectedDeviceIdentityID_ = id;
  rememberedSelectedDeviceReference_.reset();
  selectedDeviceDefaults_->remove(selectedDeviceKey_ + std::string(displayNameKeySuffix));
  rememberSelectedDeviceReference();
  if (id)
    selectedDeviceDefaults_->setData(selectedDeviceKey_, *id);
  else
    selectedDeviceDefaults_->remove(selectedDeviceKey_);

  if (auto preparer = selectionInputPreparer) preparer(id);

  // A previous device whose counted stream has already ended is forgotten now; one still open
  // is left alone (the preparer has stopped any session on it).
  if (previous && previous != id) {
    auto stream = peerStreams_.find(*previous);
    auto connection = peerConnections_.find(*previous);
    if (stream != peerStreams_.end() && stream->second->isTerminated() && connection != peerConnections_.end() &&
        connection->second.stream == stream->second) {
      auto ended = stream->second;
      peerStreams_.erase(stream);
      peerConnections_.erase(connection);
      if (auto admitted = protocolAdmittedStreams_.find(*previous);
          admitted != protocolAdmittedStreams_.end() && admitted->second == ended)
        protocolAdmittedStreams_.erase(admitted);
      peerStatuses_[*previous] = Status::offline;
      emit(Kind::selectionPreviousStreamTerminated);
    }
  }

  auto handOff = onSelectedDeviceChanged;
  if (!handOff) {
    activateSelectedWirelessIfEligible();
    return;
  }
  emit(Kind::selectionTransportTeardownStarted);
  std::weak_ptr<HelperWirelessSettingsCoordinator> weak = weak_from_this();
  auto mainQueue = mainQueue_;
  handOff(id, [weak, mainQueue, generation] {
    auto apply = [weak, generation] {
      if (auto self = weak.lock()) self->selectionTransportDidApply(generation);
    };
    if (mainQueue->isCurrent())
      apply();
    else
      mainQueue->async(apply);
  });
}

void HelperWirelessSettingsCoordinator::selectionTransportDidApply(std::uint64_t generation) {
  if (!selectionChangeGeneration_.matches(generation)) return;  // a later change took over
  emit(Kind::selectionTransportTeardownCompleted);
  selectionAwaitingTransport_ = false;
  activateSelectedWirelessIfEligible();
  notify();
}

void HelperWirelessSettingsCoordinator::forgetStream(const Bytes& peerID, const StreamPointer& stream) {
  if (auto connection = peerConnections_.find(peerID);
      connection != peerConnections_.end() && connection->second.stream == stream)
    peerConnections_.erase(connection);
  if (auto counted = peerStreams_.find(peerID); counted != peerStreams_.end() && counted->second == stream)
    peerStreams_.erase(counted);
  if (auto admitted = protocolAdmittedStreams_.find(peerID);
      admitted != protocolAdmittedStreams_.end() && admitted->second == stream)
    protocolAdmittedStreams_.erase(admitted);
  peerStatuses_[peerID] = Status::offline;
}

void HelperWirelessSettingsCoordinator::activateSelectedWirelessIfEligible() {
  if (selectionAwaitingTransport_ || !selectedDeviceIdentityID_) return;
  Bytes selected = *selectedDeviceIdentityID_;
  if (hasAuthenticatedCable(selected)) return;  // the cable has precedence
  auto found = peerConnections_.find(selected);
  if (found == peerConnections_.end() || !authenticatedConnectionAcceptor) return;
  AuthenticatedWirelessConnection connection = found->second;
  auto stream = connection.stream;

  if (stream->isTerminated()) {
    emit(Kind::selectionStaleStandbyRejected);
    peerConnections_.erase(selected);
    peerStreams_.erase(selected);
    if (auto admitted = protocolAdmittedStreams_.find(selected);
        admitted != protocolAdmittedStreams_.end() && admitted->second == stream)
      protocolAdmittedStreams_.erase(admitted);
    peerStatuses_[selected] = Status::offline;
    suggestAvailablePeerIfAppropriate();
    notify();
    return;
  }
  if (auto admitted = protocolAdmittedStreams_.find(selected);
      admitted != protocolAdmittedStreams_.end() && admitted->second == stream)
    return;

  emit(Kind::selectionProtocolAdmissionStarted);
  stopStandbyMonitoring(stream);
  auto acceptor = authenticatedConnectionAcceptor;
  if (acceptor(connection) == AuthenticatedConnectionAdmission::awaitingProtocol) {
    emit(Kind::selectionProtocolAdmissionAccepted);
    protocolAdmittedStreams_[selected] = stream;
    peerStreams_[selected] = stream;  // the status stays `authenticated` until the session is active
  } else {
    emit(Kind::selectionProtocolAdmissionRejected);
    stream->cancel();
    forgetStream(selected, stream);
  }
}

// MARK: Manual selection and the remembered name

bool HelperWirelessSettingsCoordinator::selectDevice(ByteView deviceIdentityID) {
  assert(isMain());
  if (deviceIdentityID.size() != 32) return false;
  auto devices = logicalDevices(std::nullopt);
  if (std::ranges::none_of(devices, [&](const auto& row) { return sameBytes(row.deviceIdentityID, deviceIdentityID); }))
    return false;
  Bytes id = copyOf(deviceIdentityID);
  if (isSelected(id)) {
    setSelectedDeviceIdentityID(id);  // no change
    notify();
    return true;
  }
  manualSelectionGraceUntil_ = now_().adding(manualSelectionGraceSeconds);
  std::uint64_t expected = WrappingCounter::next(selectionChangeGeneration_.value());
  std::weak_ptr<HelperWirelessSettingsCoordinator> weak = weak_from_this();
  if (scheduleSelectionGraceExpiry_)
    scheduleSelectionGraceExpiry_(manualSelectionGraceSeconds, [weak, expected] {
      auto self = weak.lock();
      if (!self || !self->selectionChangeGeneration_.matches(expected)) return;
      self->manualSelectionGraceUntil_.reset();
      self->suggestAvailablePeerIfAppropriate();
    });
  setSelectedDeviceIdentityID(id);
  notify();
  return true;
}

void HelperWirelessSettingsCoordinator::rememberSelectedDeviceReference() {
  if (!selectedDeviceIdentityID_) return;
  auto devices = logicalDevices(std::nullopt);
  auto row = std::ranges::find_if(
      devices, [&](const auto& device) { return device.deviceIdentityID == selectedDeviceIdentityID_; });
  if (row == devices.end()) return;
  rememberedSelectedDeviceReference_ = row->reference;
  selectedDeviceDefaults_->setString(selectedDeviceKey_ + std::string(displayNameKeySuffix), row->reference);
}

// MARK: Cable candidates

void HelperWirelessSettingsCoordinator::cableDidConnect(const Uuid& connectionID, const std::string& displayName) {
  assert(isMain());
  if (auto existing = cableCandidates_.find(connectionID);
      existing != cableCandidates_.end() && existing->second.deviceIdentityID)
    return;
  cableCandidates_[connectionID] = HelperCableCandidate{connectionID, displayName, std::nullopt};
  notify();
}

bool HelperWirelessSettingsCoordinator::cableIdentityDidAuthenticate(const Uuid& connectionID,
                                                                     ByteView deviceIdentityID,
                                                                     const std::string& displayName) {
  assert(isMain());
  if (deviceIdentityID.size() != 32) return false;
  Bytes identity = copyOf(deviceIdentityID);
  std::string name = NetworkWirelessMutualAuthentication::normalizedDisplayName(displayName)
                         .value_or(std::string(defaultCableDisplayName));
  cableCandidates_[connectionID] = HelperCableCandidate{connectionID, std::move(name), identity};

  if (!selectedDeviceIdentityID_) {
    setSelectedDeviceIdentityID(identity);
  } else {
    auto devices = logicalDevices(std::nullopt);
    bool selectedHasRow = std::ranges::any_of(
        devices, [&](const auto& row) { return row.deviceIdentityID == selectedDeviceIdentityID_; });
    if (!selectedHasRow)
      setSelectedDeviceIdentityID(identity);  // the selected device has vanished
    else if (isSelected(identity))
      startNewSuggestionEpisode();  // it came back by cable
  }
  suggestSwitchIfAppropriate(identity, true);
  notify();
  return isSelected(identity);
}

void HelperWirelessSettingsCoordinator::cableDidDisconnect(const Uuid& connectionID) {
  assert(isMain());
  rememberSelectedDeviceReference();
  auto found = cableCandidates_.find(connectionID);
  if (found == cableCandidates_.end()) return;
  auto removed = found->second;
  cableCandidates_.erase(found);
  if (removed.deviceIdentityID && removed.deviceIdentityID == selectedDeviceIdentityID_)
    activateSelectedWirelessIfEligible();  // a waiting wireless connection takes over
  suggestAvailablePeerIfAppropriate();
  notify();
}

void HelperWirelessSettingsCoordinator::prepareForAuthenticatedCableOwnership() {
  assert(isMain());
  // Returns once the protocol session has stopped and released the owner token.
  if (auto preparer = authenticatedCableOwnershipPreparer) preparer();
  // The wireless streams are cancelled, not merely forgotten: a forgotten stream would stay
  // open with nobody reading it, and its App would wait on it for good. An App that connects
  // again while the cable drives input waits as standby (see authenticatedConnectionDidOpen).
  std::vector<StreamPointer> streams;
  for (const auto& entry : peerStreams_) streams.push_back(entry.second);
  peerStreams_.clear();
  peerConnections_.clear();
  protocolAdmittedStreams_.clear();
  for (auto& entry : peerStatuses_) entry.second = Status::offline;
  for (const auto& stream : streams) {
    stopStandbyMonitoring(stream);
    stream->cancel();
  }
  notify();
}

// MARK: Device list

std::vector<HelperLogicalDevice> HelperWirelessSettingsCoordinator::logicalDevices(
    const std::optional<std::vector<HelperWirelessPeer>>& givenPeers) {
  std::vector<HelperWirelessPeer> readPeers;
  if (!givenPeers) {
    if (auto records = readRecords()) readPeers = trustedPeers(*records);
  }
  const auto& peers = givenPeers ? *givenPeers : readPeers;

  std::vector<HelperLogicalDevice> rows;
  rows.reserve(peers.size() + cableCandidates_.size());
  std::map<Bytes, std::size_t> rowOf;
  for (const auto& peer : peers) {
    if (rowOf.contains(peer.peerID)) continue;
    rowOf.emplace(peer.peerID, rows.size());
    rows.push_back(HelperLogicalDevice{peer.peerID, peer.reference, true, hasAuthenticatedCable(peer.peerID),
                                       peer.status, isSelected(peer.peerID)});
  }
  // Candidates are visited by route identifier text; with several routes of one unpaired
  // identity, the first route's name is kept.
  for (const auto& [route, candidate] : cableCandidates_) {
    if (!candidate.deviceIdentityID) continue;
    const Bytes& id = *candidate.deviceIdentityID;
    if (auto existing = rowOf.find(id); existing != rowOf.end()) {
      rows[existing->second].cableConnected = true;
      continue;
    }
    rowOf.emplace(id, rows.size());
    rows.push_back(HelperLogicalDevice{id, candidate.displayName, false, true, std::nullopt, isSelected(id)});
  }

  // Disambiguation, every row against the original names of all rows.
  std::vector<std::string> keys;
  keys.reserve(rows.size());
  for (const auto& row : rows) keys.push_back(orderKey(row.reference));
  std::vector<std::string> suffixed(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::vector<std::size_t> same;
    for (std::size_t j = 0; j < rows.size(); ++j)
      if (keys[j] == keys[i]) same.push_back(j);
    bool genericCable = !rows[i].isPaired && HelperPeerDisplayNameResolver::isGeneric(rows[i].reference);
    if (!genericCable && same.size() < 2) continue;
    const Bytes& id = *rows[i].deviceIdentityID;
    std::size_t n = 4;
    while (n < 32 && std::ranges::any_of(
                         same, [&](std::size_t j) { return j != i && sharePrefix(id, *rows[j].deviceIdentityID, n); }))
      ++n;
    std::size_t length = std::min(n, id.size());
    suffixed[i] = rows[i].reference + std::string(HelperPeerDisplayNameResolver::separator) +
                  toHex(ByteView(id.data(), length), true);
  }
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (!suffixed[i].empty()) {
      rows[i].reference = std::move(suffixed[i]);
      keys[i] = orderKey(rows[i].reference);
    }

  // By name, then by identity bytes.
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (keys[a] != keys[b]) return keys[a] < keys[b];
    return *rows[a].deviceIdentityID < *rows[b].deviceIdentityID;
  });
  std::vector<HelperLogicalDevice> result;
  result.reserve(rows.size() + cableCandidates_.size());
  for (std::size_t i : order) result.push_back(std::move(rows[i]));

  for (const auto& [route, candidate] : cableCandidates_) {
    if (candidate.deviceIdentityID) continue;
    result.push_back(HelperLogicalDevice{std::nullopt, candidate.displayName, false, true, std::nullopt, false});
  }
  return result;
}

// MARK: Switch suggestions

bool HelperWirelessSettingsCoordinator::graceHolds() const {
  return manualSelectionGraceUntil_ && now_() < *manualSelectionGraceUntil_;
}

void HelperWirelessSettingsCoordinator::suggestSwitchIfAppropriate(const Bytes& candidate, bool cableInsertion) {
  bool cablePresent = hasAuthenticatedCable(candidate);
  bool bypass = cableInsertion && cablePresent;
  if (!bypass && graceHolds()) return;
  if (pendingSelectionSuggestion_ && pendingSelectionSuggestion_->availableIdentityID != candidate &&
      !hasLiveLogicalPath(pendingSelectionSuggestion_->availableIdentityID))
    pendingSelectionSuggestion_.reset();
  if (!selectedDeviceIdentityID_) return;
  Bytes selected = *selectedDeviceIdentityID_;
  if (selected == candidate) return;
  bool due = bypass ||
             (!hasLiveLogicalPath(selected) && hasLiveLogicalPath(candidate) && isTrustedPairedWirelessPeer(candidate));
  if (!due) return;
  if (selectionSuggestionHandledForEpisode_ == selectionSuggestionEpisodeGeneration_.value() ||
      pendingSelectionSuggestion_)
    return;

  rememberSelectedDeviceReference();
  HelperDeviceSelectionSuggestion suggestion{selected,
                                             candidate,
                                             selectionChangeGeneration_.value(),
                                             selectionSuggestionEpisodeGeneration_.value(),
                                             cablePresent,
                                             rememberedSelectedDeviceReference_};
  pendingSelectionSuggestion_ = suggestion;
  emit(Kind::selectionSuggestionEmitted);
  if (auto callback = onDeviceSelectionSuggestion) callback(suggestion);
}

void HelperWirelessSettingsCoordinator::suggestAvailablePeerIfAppropriate() {
  if (!selectedDeviceIdentityID_) return;
  std::set<Bytes> candidates;  // ascending by bytes
  for (const auto& entry : peerConnections_) candidates.insert(entry.first);
  for (const auto& entry : cableCandidates_)
    if (entry.second.deviceIdentityID) candidates.insert(*entry.second.deviceIdentityID);
  for (const auto& candidate : candidates) {
    suggestSwitchIfAppropriate(candidate, false);
    if (pendingSelectionSuggestion_ ||
        selectionSuggestionHandledForEpisode_ == selectionSuggestionEpisodeGeneration_.value())
      break;
  }
}

bool HelperWirelessSettingsCoordinator::suggestionMatchesCurrentEpisode(
    const HelperDeviceSelectionSuggestion& s) const {
  return isSelected(s.currentIdentityID) && selectionChangeGeneration_.matches(s.selectionGeneration) &&
         selectionSuggestionEpisodeGeneration_.matches(s.offlineEpisodeGeneration);
}

bool HelperWirelessSettingsCoordinator::selectionSuggestionIsStillValid(const HelperDeviceSelectionSuggestion& s) {
  assert(isMain());
  if (s != pendingSelectionSuggestion_ && s != presentedSelectionSuggestion_) return false;
  bool valid;
  if (!s.isCable) {
    valid = !graceHolds() && suggestionMatchesCurrentEpisode(s) && !hasLiveLogicalPath(s.currentIdentityID) &&
            isTrustedPairedWirelessPeer(s.availableIdentityID) && hasLiveLogicalPath(s.availableIdentityID);
  } else {
    valid = suggestionMatchesCurrentEpisode(s) && hasAuthenticatedCable(s.availableIdentityID);
  }
  if (s.currentIdentityID == s.availableIdentityID) valid = false;
  if (!valid && s == pendingSelectionSuggestion_) pendingSelectionSuggestion_.reset();
  return valid;
}

bool HelperWirelessSettingsCoordinator::selectionSuggestionPromptDidPresent(const HelperDeviceSelectionSuggestion& s) {
  assert(isMain());
  if (s != pendingSelectionSuggestion_ || !selectionSuggestionIsStillValid(s)) return false;
  pendingSelectionSuggestion_.reset();
  presentedSelectionSuggestion_ = s;
  selectionSuggestionHandledForEpisode_ = s.offlineEpisodeGeneration;
  emit(Kind::selectionPromptPresented);
  return true;
}

void HelperWirelessSettingsCoordinator::selectionSuggestionPromptDidFinish(const HelperDeviceSelectionSuggestion& s,
                                                                           bool switchSelected) {
  assert(isMain());
  emit(WirelessRuntimeDiagnosticEvent::selectionPromptChoice(switchSelected));
  if (!switchSelected && s == presentedSelectionSuggestion_) presentedSelectionSuggestion_.reset();
}

void HelperWirelessSettingsCoordinator::selectionSuggestionPromptWasInvalidated(
    const HelperDeviceSelectionSuggestion& s) {
  assert(isMain());
  if (s == pendingSelectionSuggestion_) pendingSelectionSuggestion_.reset();
  bool episodeGivenBack = false;
  if (s == presentedSelectionSuggestion_) {
    presentedSelectionSuggestion_.reset();
    // A prompt taken back from the screen, or whose Switch came too late, decided nothing: the
    // user never kept the current device. The episode may offer a switch again, so an App that
    // leaves while the prompt is up and comes back is offered anew instead of waiting unseen.
    if (selectionSuggestionHandledForEpisode_ == s.offlineEpisodeGeneration &&
        s.offlineEpisodeGeneration == selectionSuggestionEpisodeGeneration_.value()) {
      selectionSuggestionHandledForEpisode_.reset();
      episodeGivenBack = true;
    }
  }
  emit(Kind::selectionPromptInvalidated);
  if (episodeGivenBack) suggestAvailablePeerIfAppropriate();
}

std::optional<std::string_view> HelperWirelessSettingsCoordinator::suggestionAcceptanceRefusal(
    const HelperDeviceSelectionSuggestion& s) const {
  if (!s.isCable && graceHolds()) return "manual_selection_grace";
  if (!suggestionMatchesCurrentEpisode(s)) return "selection_changed";
  if (s != presentedSelectionSuggestion_ || selectionSuggestionHandledForEpisode_ != s.offlineEpisodeGeneration)
    return "not_presented";
  if (s.currentIdentityID == s.availableIdentityID) return "same_device";
  if (s.isCable) {
    if (!hasAuthenticatedCable(s.availableIdentityID)) return "proposed_cable_gone";
    return std::nullopt;
  }
  if (hasLiveLogicalPath(s.currentIdentityID)) return "current_device_back";
  if (!isTrustedPairedWirelessPeer(s.availableIdentityID)) return "proposed_not_trusted";
  // The user answered a prompt about an App that has left since: switching would select a
  // device that cannot drive input and leave the one that comes back standing by.
  if (!hasLiveLogicalPath(s.availableIdentityID)) return "proposed_device_gone";
  return std::nullopt;
}

bool HelperWirelessSettingsCoordinator::acceptDeviceSelectionSuggestion(const HelperDeviceSelectionSuggestion& s) {
  assert(isMain());
  const char* kind = s.isCable ? "cable" : "wireless";
  auto refusal = suggestionAcceptanceRefusal(s);
  if (!refusal && !selectDevice(s.availableIdentityID)) refusal = "proposed_not_listed";
  if (refusal) {
    StartupDiagnostics::logger().notice("wireless.selection switch=refused suggestion=%{public}s reason=%{public}s",
                                        {kind, *refusal});
    return false;
  }
  StartupDiagnostics::logger().notice("wireless.selection switch=made suggestion=%{public}s", {kind});
  return true;
}

bool HelperWirelessSettingsCoordinator::selectionSuggestionDeviceHasLeft(
    const HelperDeviceSelectionSuggestion& s) const {
  return !s.isCable && !hasLiveLogicalPath(s.availableIdentityID);
}

// MARK: Unpairing

Result<void, TrustStoreError> HelperWirelessSettingsCoordinator::removeWirelessPeer(ByteView peerID) {
  assert(isMain());
  if (auto revoked = trustStore_->revoke(peerID); !revoked) return revoked.error();
  Bytes id = copyOf(peerID);
  peerNameStore_->removeDisplayName(id);
  if (pendingSelectionSuggestion_ && pendingSelectionSuggestion_->availableIdentityID == id)
    pendingSelectionSuggestion_.reset();
  StreamPointer stream;
  if (auto counted = peerStreams_.find(id); counted != peerStreams_.end()) {
    stream = counted->second;
    peerStreams_.erase(counted);
  }
  peerConnections_.erase(id);
  protocolAdmittedStreams_.erase(id);
  peerStatuses_.erase(id);
  if (stream) stream->cancel();
  if (isSelected(id) && !hasAuthenticatedCable(id)) setSelectedDeviceIdentityID(std::nullopt);
  suggestAvailablePeerIfAppropriate();
  (void)snapshot();
  return {};
}

}  // namespace lq
