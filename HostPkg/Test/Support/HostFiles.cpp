/*
 * Independent helpers without shared state that quote paths, move whole files to and from strings,
 * and generate repeatable bytes.
 */
#include "HostFiles.h"

#include <fstream>

namespace Host::Test {

std::string Quote(const std::filesystem::path &Path)
{
  return "'" + Path.string() + "'";
}

std::string ReadHostFile(const std::filesystem::path &Path)
{
  std::ifstream In(Path, std::ios::binary);
  std::error_code Error;
  // The error_code form does not throw, so a missing file ends as an empty string.
  const auto Size = std::filesystem::file_size(Path, Error);
  std::string Bytes(Error ? 0 : size_t(Size), '\0');
  In.read(Bytes.data(), std::streamsize(Bytes.size()));
  return Bytes;
}

void WriteHostFile(const std::filesystem::path &Path, const std::string &Bytes)
{
  std::filesystem::create_directories(Path.parent_path());
  std::ofstream(Path, std::ios::binary) << Bytes;
}

std::string Pattern(size_t Size, uint32_t Seed)
{
  std::string Bytes(Size, '\0');
  uint32_t State = Seed;
  for (char &C : Bytes) {
    State = State * 1103515245 + 12345;
    // Takes bits 16 to 23, since the lowest bits of such a generator repeat after very few steps.
    C = char(State >> 16);
  }
  return Bytes;
}

} // namespace Host::Test
