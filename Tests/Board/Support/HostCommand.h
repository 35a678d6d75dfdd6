// Host commands the board tests run beside the board (the independent tools they check
// the board's work with).
#pragma once

#include <string>

namespace Host::Test {

// What a host command prints, its errors included.
std::string HostOutput(const std::string &Command);

} // namespace Host::Test
