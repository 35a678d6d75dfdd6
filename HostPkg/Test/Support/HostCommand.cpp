/*
 * Runs a command through the shell with popen and reads its output to the end before pclose
 * collects the status.
 */
#include "HostCommand.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>

namespace Host::Test {

HostResult RunHost(const std::string &Command, HostErrors Errors)
{
  // The redirect is added after the command text, so in a pipeline it applies to the last command.
  const char *Redirect = Errors == HostErrors::Merged ? " 2>&1" : Errors == HostErrors::Dropped ? " 2>/dev/null" : "";
  HostResult Result;
  FILE *Pipe = popen((Command + Redirect).c_str(), "r");
  if (Pipe == nullptr) {
    return Result;
  }
  std::array<char, 4096> Chunk;
  size_t Got = 0;
  while ((Got = fread(Chunk.data(), 1, Chunk.size(), Pipe)) > 0) {
    Result.Output.append(Chunk.data(), Got);
  }
  const int Status = pclose(Pipe);
  Result.Code = Status != -1 && WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return Result;
}

std::string HostOutput(const std::string &Command, HostErrors Errors)
{
  return RunHost(Command, Errors).Output;
}

} // namespace Host::Test
