#include "pairing/PairingWireMessage.h"

#include "platform/NameTable.h"

namespace lq {
namespace {

using T = PairingWireMessageType;
constexpr NameTable<T, 13> kTypeNames = {{
    {T::clientHello, "clientHello"},
    {T::serverSASReady, "serverSASReady"},
    {T::appConfirmation, "appConfirmation"},
    {T::helperConfirmation, "helperConfirmation"},
    {T::prepared, "prepared"},
    {T::activate, "activate"},
    {T::activated, "activated"},
    {T::acknowledgement, "acknowledgement"},
    {T::cancel, "cancel"},
    {T::error, "error"},
    {T::appSASReady, "appSASReady"},
    {T::appMetadata, "appMetadata"},
    {T::helperMetadata, "helperMetadata"},
}};

constexpr NameTable<PairingWireCodecError, 2> kErrorNames = {{
    {PairingWireCodecError::malformed, "malformed"},
    {PairingWireCodecError::oversized, "oversized"},
}};

}  // namespace

std::string_view rawValue(PairingWireCodecError error) { return nameIn(kErrorNames, error); }
std::string_view rawValue(PairingWireMessageType type) { return nameIn(kTypeNames, type); }

}  // namespace lq
