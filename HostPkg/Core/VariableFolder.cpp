// The board's non-volatile variables as a folder of Name-GUID files.
#include "VariableFolder.h"

#include "StateFile.h"
#include "Utf8.h"
#include "Variables.h"
#include "UefiData.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace Host {

namespace {

// One variable copied out of the store or read from a file, so that it stays valid while the store
// changes. Name has no terminator.
struct FolderVariable {
  std::u16string Name;
  EFI_GUID Guid;
  UINT32 Attributes;
  std::vector<UINT8> Data;
};

std::string GuidText(const EFI_GUID &Guid)
{
  // 32 digits, 4 dashes and the terminator.
  char Text[37];
  std::snprintf(Text, sizeof(Text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

std::optional<EFI_GUID> ParseGuidText(const std::string &Text)
{
  if (Text.size() != 36) {
    return std::nullopt;
  }
  // Every position is checked first because sscanf alone is too lenient: %x skips blanks and takes
  // a sign or a 0x prefix.
  for (size_t Index = 0; Index < Text.size(); Index++) {
    const bool Dash = Index == 8 || Index == 13 || Index == 18 || Index == 23;
    if (Dash ? Text[Index] != '-' : !std::isxdigit(static_cast<unsigned char>(Text[Index]))) {
      return std::nullopt;
    }
  }
  unsigned D1, D2, D3, B[8];
  if (std::sscanf(Text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &D1, &D2, &D3, &B[0], &B[1], &B[2], &B[3],
                  &B[4], &B[5], &B[6], &B[7]) != 11) {
    return std::nullopt;
  }
  EFI_GUID Guid{D1, UINT16(D2), UINT16(D3), {}};
  for (int Index = 0; Index < 8; Index++) {
    Guid.Data4[Index] = UINT8(B[Index]);
  }
  return Guid;
}

// Variable names as file names and back; nullopt where one has no other: a name holding
// '/' or NUL, an empty name, "." and "..".
std::optional<std::string> FileNameOf(const std::u16string &Name)
{
  // The count of 2 is passed because the set itself holds a NUL, which would otherwise end it
  // after the slash.
  if (Name.find_first_of(u"/\0", 0, 2) != std::u16string::npos) {
    return std::nullopt;
  }
  auto Text = Utf8FromUcs2(Name);
  if (!Text || Text->empty() || *Text == "." || *Text == "..") {
    return std::nullopt;
  }
  return Text;
}

std::optional<std::u16string> VariableNameOf(const std::string &Text)
{
  auto Name = Ucs2FromUtf8(Text);
  if (!Name || Name->empty() || Name->find(u'\0') != std::u16string::npos) {
    return std::nullopt;
  }
  return Name;
}

// Every non-volatile variable of the store, in its order.
std::vector<FolderVariable> NonVolatileVariables(Variables &Store)
{
  std::vector<FolderVariable> List;
  // An empty name asks the store for its first variable; from then on Name and Guid hold the last
  // one returned and mark the place in the walk.
  std::vector<CHAR16> Name(1, 0);
  EFI_GUID Guid{};
  while (true) {
    UINTN Size = Name.size() * sizeof(CHAR16);
    const EFI_STATUS Status = Store.GetNextVariableName(&Size, Name.data(), &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // The refused call left the name and GUID alone and resize keeps the characters, so the
      // repeated call goes on from the same variable.
      Name.resize(Size / sizeof(CHAR16));
      continue;
    }
    if (Status != EFI_SUCCESS) {
      // EFI_NOT_FOUND is the normal end of the walk; another failure ends it too, with the
      // variables gathered so far.
      return List;
    }
    UINTN DataSize = 0;
    UINT32 Attributes = 0;
    std::vector<UINT8> Data;
    // A call with no buffer asks for the size; the store fills in Attributes and DataSize even
    // when it answers EFI_BUFFER_TOO_SMALL.
    EFI_STATUS Read = Store.GetVariable(Name.data(), &Guid, &Attributes, &DataSize, nullptr);
    if (Read == EFI_BUFFER_TOO_SMALL) {
      Data.resize(DataSize);
      Read = Store.GetVariable(Name.data(), &Guid, &Attributes, &DataSize, Data.data());
    }
    if (Read == EFI_SUCCESS && (Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) {
      List.push_back({std::u16string(Name.data()), Guid, Attributes, std::move(Data)});
    }
  }
}

bool SameVariable(const FolderVariable &A, const FolderVariable &B)
{
  return A.Name == B.Name && SameGuid(A.Guid, B.Guid);
}

// The file name's variable, or what is wrong with it.
std::optional<FolderVariable> ReadVariableFile(const std::filesystem::path &File, std::string &Problem)
{
  const std::string FileName = File.filename().string();
  // Counted from the end, as a variable name may hold dashes itself. The GUID takes 36 characters
  // and its dash one, so 38 leaves at least one for the name: Boot0000-GUID has 45, with the dash
  // at 45 - 37 = 8.
  if (FileName.size() < 38 || FileName[FileName.size() - 37] != '-') {
    Problem = "its name is not Name-GUID";
    return std::nullopt;
  }
  const auto Guid = ParseGuidText(FileName.substr(FileName.size() - 36));
  const auto Name = VariableNameOf(FileName.substr(0, FileName.size() - 37));
  if (!Guid || !Name) {
    Problem = "its name is not Name-GUID";
    return std::nullopt;
  }
  std::ifstream In(File, std::ios::binary);
  std::vector<UINT8> Contents((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (!In.eof() && In.fail()) {
    Problem = "it cannot be read";
    return std::nullopt;
  }
  if (Contents.size() < sizeof(UINT32)) {
    Problem = "it holds fewer than the four attribute bytes";
    return std::nullopt;
  }
  FolderVariable Variable{*Name, *Guid, 0, {}};
  std::memcpy(&Variable.Attributes, Contents.data(), sizeof(UINT32));
  Variable.Data.assign(Contents.begin() + sizeof(UINT32), Contents.end());
  if ((Variable.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
    Problem = "its attributes do not make it non-volatile";
    return std::nullopt;
  }
  // SetVariable takes a write of no data as a deletion, so such a file could not be imported as a
  // variable.
  if (Variable.Data.empty()) {
    Problem = "it holds no data";
    return std::nullopt;
  }
  return Variable;
}

std::string StatusText(EFI_STATUS Status)
{
  char Text[32];
  std::snprintf(Text, sizeof(Text), "0x%llx", static_cast<unsigned long long>(Status));
  return Text;
}

// Writes Variables over the store's non-volatile ones; on a refusal, puts Before back.
std::string ApplyVariables(Variables &Store, const std::vector<FolderVariable> &Before,
                           const std::vector<FolderVariable> &After, const std::vector<std::string> &Files)
{
  // Deletions come before writes, so that the space they free is there for the new values. A
  // variable found in both lists is not deleted but written over, and SetVariable refuses that
  // when the attributes differ.
  std::string Problem;
  for (const auto &Old : Before) {
    // A variable whose name cannot be a file name could not have been in the folder, so its
    // absence there does not mean deletion.
    bool Kept = !FileNameOf(Old.Name).has_value();
    for (const auto &New : After) {
      Kept = Kept || SameVariable(Old, New);
    }
    if (!Kept) {
      const EFI_STATUS Status = Store.SetVariable(Old.Name.c_str(), &Old.Guid, 0, 0, nullptr);
      // Already gone is as good as deleted.
      if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
        Problem =
            *FileNameOf(Old.Name) + "-" + GuidText(Old.Guid) + " cannot be deleted (status " + StatusText(Status) + ")";
        break;
      }
    }
  }
  for (size_t Index = 0; Problem.empty() && Index < After.size(); Index++) {
    const auto &New = After[Index];
    const EFI_STATUS Status =
        Store.SetVariable(New.Name.c_str(), &New.Guid, New.Attributes, New.Data.size(), New.Data.data());
    if (EFI_ERROR(Status)) {
      // Files runs parallel to After: the same index names the file a variable came from.
      Problem = Files[Index] + " is refused (status " + StatusText(Status) + ")";
    }
  }
  if (Problem.empty()) {
    return Problem;
  }
  // Back to the store as it was: first what the import added, then the old values.
  for (const auto &Now : NonVolatileVariables(Store)) {
    // Attributes of 0 delete a variable whatever attributes it was stored with.
    Store.SetVariable(Now.Name.c_str(), &Now.Guid, 0, 0, nullptr);
  }
  // Written in the order in which they were listed. The message returned stays that of the first
  // refusal.
  for (const auto &Old : Before) {
    Store.SetVariable(Old.Name.c_str(), &Old.Guid, Old.Attributes, Old.Data.size(), Old.Data.data());
  }
  return Problem;
}

} // namespace

std::string ExportVariables(Variables &Store, const std::filesystem::path &Folder)
{
  std::error_code Error;
  std::filesystem::create_directories(Folder, Error);
  if (Error) {
    return "cannot make " + Folder.string() + ": " + Error.message();
  }
  std::vector<std::string> Written;
  for (const auto &Variable : NonVolatileVariables(Store)) {
    const auto Name = FileNameOf(Variable.Name);
    if (!Name) {
      continue;
    }
    // The GUID is written in lower case, which also settles the file's spelling for the comparison
    // below.
    const std::string FileName = *Name + "-" + GuidText(Variable.Guid);
    std::vector<UINT8> Contents(sizeof(Variable.Attributes) + Variable.Data.size());
    std::memcpy(Contents.data(), &Variable.Attributes, sizeof(Variable.Attributes));
    std::copy(Variable.Data.begin(), Variable.Data.end(), Contents.begin() + sizeof(Variable.Attributes));
    // The temporary name starts with a dot, so an import passes over one that a stopped export
    // left behind.
    const EFI_STATUS Status = WriteStateFile(Folder / FileName, Contents, Folder / ("." + FileName + ".new"));
    if (EFI_ERROR(Status)) {
      return "cannot write " + (Folder / FileName).string() + " (status " + StatusText(Status) + ")";
    }
    Written.push_back(FileName);
  }
  // Old files go only after all the new ones are written, so a failed write returns with none of
  // them removed. Only files that read as variables are candidates; anything else in the folder
  // stays.
  for (const auto &Entry : std::filesystem::directory_iterator(Folder, Error)) {
    const std::string FileName = Entry.path().filename().string();
    std::string Ignored;
    if (!Entry.is_regular_file() || !ReadVariableFile(Entry.path(), Ignored)) {
      continue;
    }
    bool Kept = false;
    for (const auto &Name : Written) {
      // Names are compared as spelled: a file whose GUID is in upper case reads as a variable but
      // matches no written name, so it is removed.
      Kept = Kept || Name == FileName;
    }
    if (!Kept) {
      std::filesystem::remove(Entry.path(), Error);
    }
  }
  return {};
}

std::string ImportVariables(Variables &Store, const std::filesystem::path &Folder)
{
  std::error_code Error;
  std::filesystem::directory_iterator Entries(Folder, Error);
  if (Error) {
    return "cannot read " + Folder.string() + ": " + Error.message();
  }
  std::vector<FolderVariable> After;
  std::vector<std::string> Files;
  // The whole folder is read and checked before the store is touched, so one bad file stops the
  // import with nothing changed.
  for (const auto &Entry : Entries) {
    const std::string FileName = Entry.path().filename().string();
    if (FileName.starts_with(".")) {
      continue; // a file left aside by an export that stopped
    }
    std::string Problem = "it is not a regular file";
    // ReadVariableFile is not called for a directory or the like, so Problem keeps its first text.
    const auto Variable = Entry.is_regular_file() ? ReadVariableFile(Entry.path(), Problem) : std::nullopt;
    if (!Variable) {
      return Entry.path().string() + " is no variable: " + Problem;
    }
    After.push_back(*Variable);
    Files.push_back(Entry.path().string());
  }
  return ApplyVariables(Store, NonVolatileVariables(Store), After, Files);
}

} // namespace Host
