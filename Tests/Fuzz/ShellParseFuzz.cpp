// Fuzz target: any bytes as a command line against a check list of every option kind,
// and each argument as number text. The first byte chooses the parse switches; the rest
// is split at '\n' into arguments, one byte per character (0x01 alone stands for a
// missing argument). Parsing must give a consistent package or the unknown-flag error,
// free every block it made, and the number routines must agree with one another and
// with a reference conversion.
#include "FuzzBoard.h"

#include <Uefi.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

extern const UINT8 DebugSwitches = 0xFF;
extern const CHAR8 *const gEfiCallerBaseName = "ShellParseFuzz";

namespace {

using Host::Fuzz::Require;

constexpr size_t kMaxInput = 0x4000;
constexpr EFI_GUID kFuzzImageGuid = {0x3A61C2E8, 0x7D04, 0x4B9F, {0x91, 0x3C, 0x5E, 0xA2, 0x08, 0x6F, 0xD4, 0x17}};

constexpr PARAM_DEFINITION CheckList[] = {
    {u"-r", PARAM_KIND_FLAG},        {u"-a", PARAM_KIND_ATTACHED},   {u"-d", PARAM_KIND_VALUE},
    {u"-s", PARAM_KIND_CLOCK_VALUE}, {u"-t", PARAM_KIND_TWO_VALUES}, {u"-all", PARAM_KIND_ALL_VALUES},
    {u"-p", PARAM_KIND_POSITIONAL},  {u"/q", PARAM_KIND_FLAG},       {u"+x", PARAM_KIND_VALUE},
    {nullptr, PARAM_KIND_END},
};

// Plain decimal digits (optionally behind spaces) as the converters read them, or
// nullopt past 64 bits.
std::optional<UINT64> ReferenceDecimal(const std::u16string &Text)
{
  unsigned __int128 Value = 0;
  for (char16_t C : Text) {
    Value = Value * 10 + unsigned(C - u'0');
    if (Value > UINT64_MAX) {
      return std::nullopt;
    }
  }
  return UINT64(Value);
}

bool AllDecimal(const std::u16string &Text)
{
  if (Text.empty()) {
    return false;
  }
  for (char16_t C : Text) {
    if (C < u'0' || C > u'9') {
      return false;
    }
  }
  return true;
}

void CheckNumbers(const std::u16string &Text)
{
  for (int Switches = 0; Switches < 4; Switches++) {
    const BOOLEAN ForceHex = (Switches & 1) != 0;
    const BOOLEAN StopAtSpace = (Switches & 2) != 0;
    UINT64 Value = 0x1234;
    const EFI_STATUS Status = StringToUint64(Text.c_str(), &Value, ForceHex, StopAtSpace);
    Require(Status == EFI_SUCCESS || Status == EFI_INVALID_PARAMETER || Status == EFI_DEVICE_ERROR);
    if (Status != EFI_SUCCESS) {
      Require(Value == 0x1234);
    }
    // A signed number is valid number text without an unsigned value.
    const size_t First = Text.find_first_not_of(u' ');
    if (First != std::u16string::npos && Text[First] == u'-') {
      Require(Status != EFI_SUCCESS);
    } else {
      Require(IsValidNumber(Text.c_str(), ForceHex, StopAtSpace) == (Status == EFI_SUCCESS));
    }
    if (!ForceHex && AllDecimal(Text)) {
      const std::optional<UINT64> Expected = ReferenceDecimal(Text);
      Require(Expected.has_value() ? (Status == EFI_SUCCESS && Value == *Expected) : Status == EFI_DEVICE_ERROR);
    }
  }
  StringToUintn(Text.c_str());
  HexTextToUintn(Text.c_str());
  for (int Switches = 0; Switches < 8; Switches++) {
    IsNumberText(Text.c_str(), (Switches & 1) != 0, (Switches & 2) != 0, (Switches & 4) != 0);
  }
}

void CheckPackage(LIST_LINK *Package, const std::vector<const CHAR16 *> &Argv)
{
  UINTN Positionals = 0;
  UINTN Nodes = 0;
  for (LIST_LINK *Link = Package->ForwardLink; Link != Package; Link = Link->ForwardLink) {
    const auto *Node = reinterpret_cast<const PARSED_ARGUMENT *>(Link);
    Require(Link->ForwardLink->BackLink == Link);
    Nodes++;
    if (Node->Name == nullptr) {
      Require(Node->Kind == PARAM_KIND_POSITIONAL && Node->Value != nullptr);
      Require(GetPositionalArg(Package, Node->Position) != nullptr);
      Positionals++;
    } else {
      Require(Node->Position == PARSED_OPTION_POSITION);
      Require(GetFlagPresent(Package, Node->Name));
    }
  }
  Require(Nodes <= Argv.size());
  Require(CountPositionalArgs(Package) == Positionals);
  for (const PARAM_DEFINITION *Entry = CheckList; Entry->Name != nullptr; Entry++) {
    const CHAR16 *Value = GetFlagValue(Package, Entry->Name);
    Require(Value == nullptr || GetFlagPresent(Package, Entry->Name));
  }
  CHAR16 *Duplicate = nullptr;
  if (FindDuplicateFlag(Package, &Duplicate) == EFI_DEVICE_ERROR) {
    Require(Duplicate != nullptr);
    gBS->FreePool(Duplicate);
  } else {
    Require(Duplicate == nullptr);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
  static Host::Fuzz::FuzzBoard Fuzz({"shell-parse-fuzz", kFuzzImageGuid, true});
  if (Size == 0 || Size > kMaxInput) {
    return 0;
  }
  const BOOLEAN AllowNumbers = (Data[0] & 1) != 0;

  std::vector<std::u16string> Words(1);
  for (size_t Index = 1; Index < Size; Index++) {
    if (Data[Index] == '\n') {
      Words.emplace_back();
      continue;
    }
    Words.back() += char16_t(Data[Index] == 0 ? 0x7F : Data[Index]);
  }
  std::vector<const CHAR16 *> Argv;
  for (const std::u16string &Word : Words) {
    Argv.push_back(Word == u"\x01" ? nullptr : Word.c_str());
    if (Argv.back() != nullptr) {
      CheckNumbers(Word);
    }
  }

  const size_t Before = Fuzz.PoolBlocks();
  LIST_LINK *Package = nullptr;
  CHAR16 *Problem = nullptr;
  const EFI_STATUS Status =
      ParseArgumentVector(CheckList, &Package, &Problem, FALSE, Argv.data(), Argv.size(), AllowNumbers);
  if (Status == EFI_SUCCESS) {
    Require(Package != nullptr && Problem == nullptr);
    CheckPackage(Package, Argv);
  } else {
    Require(Status == EFI_VOLUME_CORRUPTED && Package == nullptr && Problem != nullptr);
    bool Given = false;
    for (const CHAR16 *Arg : Argv) {
      Given = Given || (Arg != nullptr && std::u16string(Arg) == Problem);
    }
    Require(Given);
    gBS->FreePool(Problem);
  }
  FreeParsedLine(Package);
  Require(Fuzz.PoolBlocks() == Before);
  return 0;
}
