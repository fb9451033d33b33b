#include "localization/SupportDiagnosticText.h"

// Settings of the build (see src/app/CMakeLists.txt).
#ifndef LQ_SUPPORT_WEBSITE
#error "LQ_SUPPORT_WEBSITE is a build setting"
#endif
#ifndef LQ_SUPPORT_EMAIL
#error "LQ_SUPPORT_EMAIL is a build setting"
#endif

namespace lq {

std::string_view SupportDiagnosticLinks::website() { return LQ_SUPPORT_WEBSITE; }

std::string_view SupportDiagnosticLinks::emailAddress() { return LQ_SUPPORT_EMAIL; }

}  // namespace lq
