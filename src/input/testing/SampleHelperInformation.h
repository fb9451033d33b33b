#pragma once
// A valid status record for tests, fuzz targets and benchmarks (permission field absent).

#include "protocol/LumiquillHelperInformation.h"

namespace lq::testing {

inline LumiquillHelperInformation sampleHelperInformation() {
  LumiquillHelperInformation info;
  info.product = "Lumiquill-Helper";
  info.version = "1.2.3";
  info.build = 42;
  info.compatibilityRevision = 1;
  info.installationID = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  return info;
}

}  // namespace lq::testing
