#include "platform/keychain/Keychain.h"

#include <mutex>

#include "platform/Bundle.h"
#include "platform/crypto/Sha256.h"
#include "platform/keychain/FileKeychain.h"

namespace lq {
namespace {

std::mutex gStandardMutex;
// Never destroyed (threads may still use it while the process exits).
std::shared_ptr<Keychain>& gStandard = *new std::shared_ptr<Keychain>;
thread_local int tLastSystemError = 0;

void appendField(BigEndianWriter& writer, ByteView field) {
  writer.u32(static_cast<std::uint32_t>(field.size()));
  writer.bytes(field);
}

}  // namespace

std::string keychainItemDigest(const KeychainItemID& item) {
  Bytes encoded;
  BigEndianWriter writer(encoded);
  writer.text("lumiquill.keychain-item.v1");
  writer.u8(static_cast<std::uint8_t>(item.itemClass));
  switch (item.itemClass) {
    case KeychainItemClass::genericPassword:
      appendField(writer, asBytes(item.service));
      appendField(writer, asBytes(item.account));
      break;
    case KeychainItemClass::privateKey: appendField(writer, item.applicationTag); break;
  }
  return toHex(crypto::toBytes(crypto::sha256(encoded)));
}

std::optional<std::string> Keychain::itemLocation(const KeychainItemID&) const { return std::nullopt; }

std::shared_ptr<Keychain> Keychain::standard() {
  std::lock_guard lock(gStandardMutex);
  if (!gStandard) {
    std::string identifier = Bundle::main().bundleIdentifier().value_or("LumiquillHelper");
    gStandard = std::make_shared<FileKeychain>(FileKeychain::defaultDirectory(identifier).value_or(""));
  }
  return gStandard;
}

void Keychain::setStandard(std::shared_ptr<Keychain> keychain) {
  std::lock_guard lock(gStandardMutex);
  gStandard = std::move(keychain);
}

int Keychain::lastSystemError() { return tLastSystemError; }

void Keychain::setLastSystemError(int error) { tLastSystemError = error; }

}  // namespace lq
