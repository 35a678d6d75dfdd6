// Host commands the tests run beside the board (the independent tools they check the
// board's work with).
#pragma once

#include <string>

namespace Host::Test {

// Where a host command's standard error goes.
enum class HostErrors {
  Merged,  // into the output, as the command writes it
  Dropped, // nowhere
  Shown,   // to the test's own standard error
};

struct HostResult {
  std::string Output;
  // The command's exit status; -1 when it could not run or did not exit.
  int Code = -1;
};

HostResult RunHost(const std::string &Command, HostErrors Errors = HostErrors::Merged);

// What a host command prints, its errors included unless Errors says otherwise.
std::string HostOutput(const std::string &Command, HostErrors Errors = HostErrors::Merged);

} // namespace Host::Test
