/*
 * Runs a shell command through popen and gathers its output in chunks until end of file; if popen
 * fails, the result is empty.
 */
#include "HostCommand.h"

#include <array>
#include <cstdio>
#include <memory>

namespace Host::Test {

std::string HostOutput(const std::string &Command)
{
  std::string Output;
  std::unique_ptr<FILE, int (*)(FILE *)> Pipe(popen((Command + " 2>&1").c_str(), "r"), pclose);
  std::array<char, 4096> Chunk;
  size_t Got = 0;
  while (Pipe && (Got = fread(Chunk.data(), 1, Chunk.size(), Pipe.get())) > 0) {
    Output.append(Chunk.data(), Got);
  }
  return Output;
}

} // namespace Host::Test
