// SmbiosTable SOURCE DUMP [EVENTLOG]: writes the SMBIOS dump of SOURCE and, when asked,
// its event log area.
#include "SmbiosSource.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

bool WriteBytes(const char *Path, const std::vector<uint8_t> &Bytes)
{
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Bytes.data()), std::streamsize(Bytes.size()));
  // A failed open also ends here as false, since writing to a failed stream leaves it failed.
  return bool(Out);
}

} // namespace

int main(int Argc, char **Argv)
{
  if (Argc != 3 && Argc != 4) {
    std::fprintf(stderr, "usage: SmbiosTable SOURCE DUMP [EVENTLOG]\n");
    return 2;
  }
  std::ifstream In(Argv[1], std::ios::binary);
  if (!In) {
    std::fprintf(stderr, "SmbiosTable: cannot read %s\n", Argv[1]);
    return 1;
  }
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string Source((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  Tools::SmbiosDump Dump;
  std::string Error;
  // The source is parsed before an output is opened, so a bad source leaves existing files
  // untouched.
  if (!Tools::BuildSmbiosDump(Source, Dump, Error)) {
    std::fprintf(stderr, "%s: %s\n", Argv[1], Error.c_str());
    return 1;
  }
  // The dump is written first; if that fails, the event log file is not opened.
  if (!WriteBytes(Argv[2], Dump.Table) || (Argc == 4 && !WriteBytes(Argv[3], Dump.EventLog))) {
    std::fprintf(stderr, "SmbiosTable: cannot write the output\n");
    return 1;
  }
  return 0;
}
