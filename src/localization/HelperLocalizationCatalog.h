#pragma once
// The helper's text catalog as data (see HelperLocalization for look-up).

#include <span>

#include "localization/LocalizedTable.h"

namespace lq {

// Every key of the catalog, in catalog order, each with its 12 texts.
std::span<const LocalizedEntry> helperLocalizationCatalog();

}  // namespace lq
