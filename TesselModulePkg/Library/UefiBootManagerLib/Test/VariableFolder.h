// The board's variable store as a folder of files named Name-GUID, each holding the four
// attribute bytes and then the data: the layout that Linux tools read and write.
#pragma once

#include <Uefi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace Host::Test {

// The text is 32 digits and 4 hyphens, so 37 characters hold it with its terminator.
// ImportVariables matches file names against this exact lower-case form.
inline std::string GuidFileText(const EFI_GUID &Guid)
{
  char Text[37];
  std::snprintf(Text, sizeof(Text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

// Reads the form that GuidFileText writes. Guid is assigned only after the length and all eleven
// fields have been accepted, so a failed parse leaves it unchanged.
inline bool ParseGuidFileText(const std::string &Text, EFI_GUID &Guid)
{
  unsigned D1, D2, D3, B[8];
  if (Text.size() != 36 || std::sscanf(Text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &D1, &D2, &D3, &B[0],
                                       &B[1], &B[2], &B[3], &B[4], &B[5], &B[6], &B[7]) != 11) {
    return false;
  }
  Guid.Data1 = D1;
  Guid.Data2 = static_cast<UINT16>(D2);
  Guid.Data3 = static_cast<UINT16>(D3);
  for (int Index = 0; Index < 8; Index++) {
    Guid.Data4[Index] = static_cast<UINT8>(B[Index]);
  }
  return true;
}

// Writes every variable of the store into Folder, one file each.
inline void ExportVariables(EFI_RUNTIME_SERVICES &Rt, const std::filesystem::path &Folder)
{
  // An empty name asks GetNextVariableName for the first variable; afterwards Name and Guid carry
  // the position from one call to the next.
  std::vector<CHAR16> Name(1, 0);
  EFI_GUID Guid{};
  while (true) {
    UINTN Size = Name.size() * sizeof(CHAR16);
    EFI_STATUS Status = Rt.GetNextVariableName(&Size, Name.data(), &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // Growing the vector keeps the current name in it, so the repeated call goes on from the
      // same variable.
      Name.resize(Size / sizeof(CHAR16));
      continue;
    }
    if (Status != EFI_SUCCESS) {
      return;
    }
    UINTN DataSize = 0;
    UINT32 Attributes = 0;
    // With a size of zero this call only learns DataSize. Its status is not needed, because a
    // variable that cannot be read fails the second call and is skipped.
    Rt.GetVariable(Name.data(), &Guid, nullptr, &DataSize, nullptr);
    std::vector<UINT8> Data(DataSize);
    if (Rt.GetVariable(Name.data(), &Guid, &Attributes, &DataSize, Data.data()) != EFI_SUCCESS) {
      continue;
    }
    std::string FileName;
    for (const CHAR16 *C = Name.data(); *C != 0; C++) {
      // Each character is narrowed to one byte, and ImportVariables widens it again, so ASCII
      // names survive the round trip.
      FileName.push_back(static_cast<char>(*C));
    }
    std::ofstream File(Folder / (FileName + "-" + GuidFileText(Guid)), std::ios::binary | std::ios::trunc);
    File.write(reinterpret_cast<const char *>(&Attributes), sizeof(Attributes));
    File.write(reinterpret_cast<const char *>(Data.data()), static_cast<std::streamsize>(Data.size()));
  }
}

// Makes the store hold exactly the variables of Vendor that Folder holds.
inline void ImportVariables(EFI_RUNTIME_SERVICES &Rt, const std::filesystem::path &Folder, const EFI_GUID &Vendor)
{
  std::set<std::u16string> Present;
  const std::string Suffix = "-" + GuidFileText(Vendor);
  for (const auto &Entry : std::filesystem::directory_iterator(Folder)) {
    std::string FileName = Entry.path().filename().string();
    // The suffix includes the hyphen before the GUID, and the size test also rejects a file whose
    // variable name would be empty.
    if (FileName.size() <= Suffix.size() || FileName.compare(FileName.size() - Suffix.size(), Suffix.size(), Suffix)) {
      continue;
    }
    std::ifstream File(Entry.path(), std::ios::binary);
    std::vector<UINT8> Contents((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
    // A file too short for its attributes does not enter Present, so a stored variable of that
    // name is deleted below.
    if (Contents.size() < 4) {
      continue;
    }
    UINT32 Attributes;
    std::memcpy(&Attributes, Contents.data(), 4);
    std::u16string Name(FileName.begin(), FileName.end() - static_cast<std::ptrdiff_t>(Suffix.size()));
    // A file of exactly four bytes passes a data size of zero, which UEFI treats as a deletion
    // unless the attributes ask for an append.
    Rt.SetVariable(Name.c_str(), &Vendor, Attributes, Contents.size() - 4, Contents.data() + 4);
    // The name counts as present whatever SetVariable returned, so a refused write leaves the old
    // variable in place.
    Present.insert(Name);
  }
  // Names are gathered first and deleted after the walk, because each GetNextVariableName call
  // continues from the previous variable, which must still exist.
  std::vector<std::u16string> Gone;
  std::vector<CHAR16> Name(1, 0);
  EFI_GUID Guid{};
  while (true) {
    UINTN Size = Name.size() * sizeof(CHAR16);
    EFI_STATUS Status = Rt.GetNextVariableName(&Size, Name.data(), &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      Name.resize(Size / sizeof(CHAR16));
      continue;
    }
    if (Status != EFI_SUCCESS) {
      break;
    }
    if (std::memcmp(&Guid, &Vendor, sizeof(Guid)) == 0 && !Present.count(Name.data())) {
      Gone.emplace_back(Name.data());
    }
  }
  for (const std::u16string &Variable : Gone) {
    // Zero attributes with zero size is the UEFI way to delete a variable.
    Rt.SetVariable(Variable.c_str(), &Vendor, 0, 0, nullptr);
  }
}

} // namespace Host::Test
