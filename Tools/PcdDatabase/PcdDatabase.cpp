// Writes the board's configuration databases from their token source:
//   PcdDatabase SOURCE --dxe FILE [--pei FILE] [--vpd FILE]
// Each database file is the image followed by its SKU delta records; the VPD file holds
// the read-only region's bytes. A PEI database must fit a GUID HOB, with its zeroed
// storage and with its records.
#include "PcdTokenSource.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The data a GUID HOB holds at most: a 16-bit length, 8-byte aligned, less its header.
constexpr size_t kHobDataLimit = 0xFFF8 - 24;

bool WriteFile(const std::string &Path, const std::vector<uint8_t> &Bytes)
{
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Bytes.data()), std::streamsize(Bytes.size()));
  return bool(Out.flush());
}

int Usage()
{
  std::fprintf(stderr, "usage: PcdDatabase SOURCE --dxe FILE [--pei FILE] [--vpd FILE]\n");
  return 2;
}

} // namespace

int main(int Argc, char **Argv)
{
  std::string SourcePath, PeiPath, DxePath, VpdPath;
  for (int Index = 1; Index < Argc; Index++) {
    const std::string Argument = Argv[Index];
    std::string *Target = Argument == "--pei"   ? &PeiPath
                          : Argument == "--dxe" ? &DxePath
                          : Argument == "--vpd" ? &VpdPath
                                                : nullptr;
    if (Target != nullptr) {
      if (++Index >= Argc) {
        return Usage();
      }
      *Target = Argv[Index];
    } else if (SourcePath.empty() && !Argument.empty() && Argument[0] != '-') {
      SourcePath = Argument;
    } else {
      return Usage();
    }
  }
  if (SourcePath.empty() || DxePath.empty()) {
    return Usage();
  }
  std::ifstream In(SourcePath, std::ios::binary);
  if (!In) {
    std::fprintf(stderr, "PcdDatabase: cannot read %s\n", SourcePath.c_str());
    return 1;
  }
  const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  Tools::PcdTokenSource Source;
  std::string Error;
  if (!Tools::ParsePcdTokenSource(Text, Source, Error)) {
    std::fprintf(stderr, "PcdDatabase: %s: %s\n", SourcePath.c_str(), Error.c_str());
    return 1;
  }
  if (Source.HasPei && PeiPath.empty()) {
    std::fprintf(stderr, "PcdDatabase: %s has a PEI database: --pei names its file\n", SourcePath.c_str());
    return 1;
  }
  std::vector<uint8_t> Vpd;
  std::optional<Tools::PcdDatabaseImage> Pei;
  if (Source.HasPei) {
    Pei = Tools::BuildPcdDatabase(Source.Guids, Source.Pei, 1, Vpd, Error);
    if (!Pei) {
      std::fprintf(stderr, "PcdDatabase: %s: PEI database: %s\n", SourcePath.c_str(), Error.c_str());
      return 1;
    }
    if (Pei->Image.size() + Pei->ZeroDataSize > kHobDataLimit || Tools::PcdCarrier(*Pei).size() > kHobDataLimit) {
      std::fprintf(stderr, "PcdDatabase: %s: the PEI database does not fit a HOB (%zu bytes at most)\n",
                   SourcePath.c_str(), kHobDataLimit);
      return 1;
    }
  }
  const uint32_t First = uint32_t(Source.Pei.Tokens.size()) + 1;
  const std::optional<Tools::PcdDatabaseImage> Dxe =
      Tools::BuildPcdDatabase(Source.Guids, Source.Dxe, First, Vpd, Error);
  if (!Dxe) {
    std::fprintf(stderr, "PcdDatabase: %s: DXE database: %s\n", SourcePath.c_str(), Error.c_str());
    return 1;
  }
  if ((Pei && !WriteFile(PeiPath, Tools::PcdCarrier(*Pei))) || !WriteFile(DxePath, Tools::PcdCarrier(*Dxe)) ||
      (!VpdPath.empty() && !WriteFile(VpdPath, Vpd))) {
    std::fprintf(stderr, "PcdDatabase: cannot write the databases\n");
    return 1;
  }
  return 0;
}
