#pragma once
// The cable side of lq-test-app (see TestAppCableTool.cpp for its usage).

#include <string>
#include <vector>

namespace lq::testing {

// True when `arguments` ask for the cable side ("--cable" or "--advertise-cable" first).
bool isCableToolInvocation(const std::vector<std::string>& arguments);
// Runs it; the exit status.
int cableToolMain(const std::vector<std::string>& arguments);

}  // namespace lq::testing
