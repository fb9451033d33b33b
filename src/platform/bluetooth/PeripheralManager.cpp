#include "platform/bluetooth/PeripheralManager.h"

#include "platform/NameTable.h"

namespace lq::bluetooth {

namespace {

constexpr NameTable<ManagerState, 6> kStateNames{{
    {ManagerState::unknown, "unknown"},
    {ManagerState::resetting, "resetting"},
    {ManagerState::unsupported, "unsupported"},
    {ManagerState::unauthorized, "unauthorized"},
    {ManagerState::poweredOff, "powered_off"},
    {ManagerState::poweredOn, "powered_on"},
}};

}  // namespace

std::string_view managerStateName(ManagerState state) {
  std::string_view name = nameIn(kStateNames, state);
  return name.empty() ? "future" : name;
}

}  // namespace lq::bluetooth
